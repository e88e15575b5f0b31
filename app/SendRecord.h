#pragma once
// What the window keeps of a send: the copy of a sent message in sent/ and the send log's line for
// each attempt (see store/). The settings keys are read as hongyan-send reads them, except that
// the window keeps sent copies unless SaveSent=off.

#include <string>

#include "platform/Settings.h"
#include "store/Outbox.h"
#include "store/SendLog.h"

class TIdMessage;
class TIdSMTP;

struct TWindowKeeping {
  bool SaveSent = true;
  TSendLogOptions Log;
};

// SaveSent=off turns the copies off (any other value, or none, keeps them); Log=off writes no log
// file, Log=PATH writes it there (default the state folder's hongyan.log); Syslog=on copies each
// line to syslog.
TWindowKeeping KeepingFromSettings(const THongyanSettings& settings);

// The message's plain bytes (CR LF, no dot-stuffing) written with the session's host name, for a
// server that takes 8-bit text or not (the session's own choice for a sent copy, none for a
// message kept for a later try, which may go through another server). Call while a
// TIdMessageStamp holds the message, so that Date and Message-ID are those that travelled.
std::string SentBytes(TIdMessage& message, TIdSMTP& smtp, bool eightBit);

// The SMTP envelope of a composed message: its sender and every recipient, Bcc included.
TOutboxEnvelope EnvelopeOf(const TIdMessage& message, const std::string& account);

// The send log's entry for an attempt of `message` over `smtp` (a finished message's Message-ID
// taken from its header lines).
TSendLogEntry SendLogEntryFor(const TIdMessage& message, TIdSMTP& smtp, int64_t size);

// The server's last reply on one line ("250 2.0.0 Ok").
std::string LastReplyLine(TIdSMTP& smtp);
