/*
 * Sends one message through a caller-supplied delivery function and records the outcome.
 * SendAndKeep stamps the message, builds the envelope from From, To, CC and Bcc, and calls the
 * deliverer. A temporary failure with queueing on stores the message in the outbox and answers 0.
 * Any other failure, or an outbox that cannot take it, logs "failed" or "deferred" and rethrows. A
 * success logs "sent" and can keep a copy in sent/. ChooseKeeping makes these choices beforehand
 * from the options and the settings.
 */
#include "OutboxSend.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TerminalText.h"
#include "message/IdEMailAddress.h"
#include "message/IdFinishedMessage.h"
#include "message/IdHeaderList.h"
#include "message/IdMessage.h"
#include "net/IdStack.h"
#include "platform/Streams.h"
#include "platform/Text.h"
#include "policy/Failures.h"
#include "smtp/IdSMTP.h"
#include "store/MailStore.h"
#include "writer/IdMessageWriter.h"

namespace hongyan_send {

namespace {

// A setting that is one of two words; empty gives `fallback`.
bool SwitchSetting(const char* key, const std::string& value, const char* on, const char* off,
                   bool fallback) {
  // An empty value counts as unset, so the caller's default wins. Any word other than the two
  // throws, so a mistyped setting never quietly picks a side.
  if (value.empty()) return fallback;
  if (SameTextAscii(value, on)) return true;
  if (SameTextAscii(value, off)) return false;
  throw ESettingError(std::string("The setting ") + key + " must be " + on + " or " + off +
                      ", not \"" + value + "\"");
}

// The message's plain bytes (CR LF, no dot-stuffing), as written for a server that does or does
// not take 8-bit text.
std::string MessageBytes(TIdMessage& message, bool eightBit) {
  TMemoryStream stream;
  TIdMessageWriter writer(stream);
  writer.SetEightBitMime(eightBit);
  writer.SetHostName(TIdStack::LocalHostName());
  writer.WriteMessage(message);
  return StreamBytes(stream);
}

// The size of the message as written for a server without 8BITMIME; 0 when it cannot be written.
int64_t SizeOf(TIdMessage& message) {
  try {
    // This is used for the log line of a failed send. A write error here must not replace the
    // delivery error about to be rethrown, so it is swallowed and 0 is logged.
    return static_cast<int64_t>(MessageBytes(message, false).size());
  } catch (const std::exception&) {
    return 0;
  }
}

// Puts `lines` in place of the message's header lines; answers the lines it had.
std::vector<std::string> SwapHeader(TIdMessage& message, std::vector<std::string> lines) {
  // The current lines are copied out before the clear so the caller can put them back. The given
  // lines are moved in.
  std::vector<std::string> own;
  own.reserve(static_cast<size_t>(message.HeaderLines().Count()));
  for (int i = 0; i < message.HeaderLines().Count(); ++i) own.push_back(message.HeaderLines()[i]);
  message.HeaderLines().Clear();
  for (std::string& line : lines) message.HeaderLines().Add(std::move(line));
  return own;
}

// The bytes with the header lines `header` in place of the message's own, which it keeps.
std::string BytesWithHeader(TIdMessage& message, bool eightBit,
                            const std::vector<std::string>& header) {
  // On a throw, the catch puts the message's own header back before rethrowing. Without it, a
  // failed write would leave the message carrying `header` in place of its own lines.
  std::vector<std::string> own = SwapHeader(message, header);
  std::string bytes;
  try {
    bytes = MessageBytes(message, eightBit);
  } catch (...) {
    SwapHeader(message, std::move(own));
    throw;
  }
  SwapHeader(message, std::move(own));
  return bytes;
}

// Recipients holds the To addresses, then CC, then Bcc, with duplicates kept. Account is filled
// from `account`, and SendAndKeep overwrites it with the server after a failure.
TOutboxEnvelope EnvelopeOf(const TIdMessage& message, const std::string& account) {
  TOutboxEnvelope envelope;
  envelope.Sender = message.From().Address();
  for (const TIdEMailAddressList* list :
       {&message.Recipients(), &message.CCList(), &message.BccList()}) {
    for (int i = 0; i < list->Count(); ++i)
      envelope.Recipients.push_back(list->Items(i)->Address());
  }
  envelope.Account = account;
  return envelope;
}

// Result and Reply are left empty here; WriteLogQuietly fills them on its own copy.
TSendLogEntry LogEntry(const TOutboxEnvelope& envelope, const std::string& messageId, int64_t size,
                       const DeliveryReport& report) {
  TSendLogEntry entry;
  entry.Time = SystemClock();
  entry.MessageId = messageId;
  entry.Sender = envelope.Sender;
  entry.Recipients = envelope.Recipients;
  entry.Size = size;
  entry.Server = report.server;
  entry.Tls = report.tls;
  return entry;
}

void Warn(const std::string& text) {
  std::cerr << "hongyan-send: warning: " << ForTerminal(text) << '\n';
}

// Whether a failure is worth another try later: the connection failed, broke or went silent, or
// the server refused for now.
bool IsTemporary(const std::exception& e) {
  // Only the connection and temporary kinds count, so a permanent refusal is never queued.
  const TFailureKind kind = AnswerFor(e).kind;
  return kind == TFailureKind::fkConnection || kind == TFailureKind::fkTemporary;
}

struct Outgoing {
  TOutboxEnvelope envelope;
  std::string messageId;
};

// The message did not go, for a reason worth another try: into the outbox.
int Queue(const KeepChoice& keep, TIdMessage& message, const std::string& mailAgent,
          const Outgoing& out, const DeliveryReport& report, const std::string& reason) {
  // The X-Mailer field goes into the bytes that the outbox keeps and later sends as they stand.
  message.ExtraHeaders().StoreValue("X-Mailer", mailAgent);
  const std::string bytes = MessageBytes(message, false);
  TMailStore store;
  // Enqueue answers the id by which --queue-remove and the flush messages name this message.
  const std::string id = store.Outbox().Enqueue(bytes, out.envelope, reason);
  WriteLogQuietly(keep,
                  LogEntry(out.envelope, out.messageId, static_cast<int64_t>(bytes.size()), report),
                  "queued", reason);
  std::cerr << "hongyan-send: queued in the outbox as " << id
            << " (hongyan-send --flush sends it): " << ForTerminal(reason) << '\n';
  return 0;
}

// The message has already gone, so a copy that cannot be saved costs only a warning.
void SaveSentCopy(TIdMessage& message, const std::vector<std::string>* headerWithBcc,
                  bool eightBit) {
  try {
    TMailStore store;
    store.SaveSent(headerWithBcc != nullptr ? BytesWithHeader(message, eightBit, *headerWithBcc)
                                            : MessageBytes(message, eightBit));
  } catch (const std::exception& e) {
    Warn("the message was sent, but its copy cannot be kept in sent/: " + MessageOf(e));
  }
}

}  // namespace

void WriteLogQuietly(const KeepChoice& keep, TSendLogEntry entry, const std::string& result,
                     const std::string& reply) {
  // `entry` is taken by value, so setting Result and Reply leaves the caller's entry untouched.
  entry.Result = result;
  entry.Reply = reply;
  try {
    WriteSendLog(keep.log, entry);
  } catch (const std::exception& e) {
    Warn("the send log cannot be written: " + MessageOf(e));
  }
}

KeepChoice ChooseKeeping(const Options& o, const THongyanSettings& settings, bool sendmailMode) {
  if (o.queue && o.noQueue) throw UsageError("give --queue or --no-queue, not both");
  KeepChoice keep;
  // The default follows the mode: on in the sendmail mode, off otherwise. An explicit option then
  // overrides it: --queue gives true and --no-queue gives false.
  keep.queue = SwitchSetting("Queue", settings.Queue, "auto", "never", sendmailMode);
  if (o.queue || o.noQueue) keep.queue = o.queue;
  // When --save-sent is given, the SaveSent word is not evaluated at all, so the option can only
  // turn saving on.
  keep.saveSent = o.saveSent || SwitchSetting("SaveSent", settings.SaveSent, "on", "off", false);
  // An empty Log means the default path, "off" leaves Path unset, and any other value is taken as
  // the path.
  if (settings.Log.empty()) {
    keep.log.Path = DefaultSendLogPath();
  } else if (!SameTextAscii(settings.Log, "off")) {
    keep.log.Path = settings.Log;
  }
  keep.log.Syslog = SwitchSetting("Syslog", settings.Syslog, "on", "off", false);
  return keep;
}

std::string OneLine(const std::string& text) {
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    // A CR directly followed by LF is skipped, so the pair becomes the single blank of its LF. For
    // example, "a\r\nb" gives "a b", while "a\r\rb" gives "a  b".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    line += text[i] == '\r' || text[i] == '\n' ? ' ' : text[i];
  }
  return line;
}

void NoteSession(TIdSMTP& smtp, DeliveryReport& report) {
  report.tls = smtp.Encrypted();
  report.eightBit = smtp.EightBitMime();
}

void NoteFinalReply(TIdSMTP& smtp, DeliveryReport& report) {
  const TStringList& text = smtp.LastReply().Text();
  // The reply is the code followed by the text lines. For example, code 250 with the lines "OK"
  // and "queued" gives "250 OK / queued".
  report.reply = smtp.LastReply().TextCode();
  for (int i = 0; i < text.Count(); ++i) report.reply += (i == 0 ? " " : " / ") + text[i];
}

int SendAndKeep(const KeepChoice& keep, TIdMessage& message, const std::string& mailAgent,
                const std::vector<std::string>* headerWithBcc, const DeliverFunction& deliver) {
  // The stamp lives until this function returns and is made before MessageIdOf runs. That way the
  // id and date that are logged, queued or saved are the ones that were sent.
  const TIdMessageStamp stamp(message, TIdStack::LocalHostName());
  DeliveryReport report;
  Outgoing out{EnvelopeOf(message, std::string()), MessageIdOf(message)};
  try {
    deliver(message, report);
  } catch (const std::exception& e) {
    const std::string reason = OneLine(TerminalReason(e));
    // The server comes from whatever the deliverer noted before failing; it stays empty if nothing
    // was noted.
    out.envelope.Account = report.server;
    if (keep.queue && IsTemporary(e)) {
      try {
        // If enqueueing throws, a warning is printed and control falls through to log and rethrow
        // the original delivery error.
        return Queue(keep, message, mailAgent, out, report, reason);
      } catch (const std::exception& stored) {
        Warn("the message cannot be kept in the outbox: " + MessageOf(stored));
      }
    }
    WriteLogQuietly(keep, LogEntry(out.envelope, out.messageId, SizeOf(message), report),
                    IsTemporary(e) ? "deferred" : "failed", reason);
    // This rethrows the delivery exception, not any queueing error caught above.
    throw;
  }
  // The text is written again with the server's own 8-bit choice only to measure the logged size.
  const std::string bytes = MessageBytes(message, report.eightBit);
  WriteLogQuietly(keep,
                  LogEntry(out.envelope, out.messageId, static_cast<int64_t>(bytes.size()), report),
                  "sent", report.reply);
  if (keep.saveSent) SaveSentCopy(message, headerWithBcc, report.eightBit);
  return 0;
}

}  // namespace hongyan_send
