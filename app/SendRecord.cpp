/*
 * Helpers that turn a send into what is kept about it. They give the keeping options from the
 * settings, the message's bytes written through a memory stream, its envelope, a send-log entry
 * and the server's last reply on one line.
 */
#include "app/SendRecord.h"

#include "message/IdEMailAddress.h"
#include "message/IdFinishedMessage.h"
#include "message/IdHeaderList.h"
#include "message/IdMessage.h"
#include "platform/Streams.h"
#include "platform/Text.h"
#include "smtp/IdSMTP.h"
#include "store/MailStore.h"
#include "store/Outbox.h"
#include "writer/IdMessageWriter.h"

TWindowKeeping KeepingFromSettings(const THongyanSettings& settings) {
  TWindowKeeping keeping;
  keeping.SaveSent = !SameTextAscii(settings.SaveSent, "off");
  // An empty Log means the default path; "off" in any ASCII case leaves the path as
  // TSendLogOptions has it.
  if (settings.Log.empty()) {
    keeping.Log.Path = DefaultSendLogPath();
  } else if (!SameTextAscii(settings.Log, "off")) {
    keeping.Log.Path = settings.Log;
  }
  keeping.Log.Syslog = SameTextAscii(settings.Syslog, "on");
  return keeping;
}

std::string SentBytes(TIdMessage& message, TIdSMTP& smtp, bool eightBit) {
  TMemoryStream stream;
  TIdMessageWriter writer(stream);
  writer.SetEightBitMime(eightBit);
  writer.SetHostName(smtp.LocalHostName());
  writer.WriteMessage(message);
  return StreamBytes(stream);
}

TOutboxEnvelope EnvelopeOf(const TIdMessage& message, const std::string& account) {
  TOutboxEnvelope envelope;
  envelope.Sender = message.From().Address();
  for (const TIdEMailAddressList* list :
       {&message.Recipients(), &message.CCList(), &message.BccList()}) {
    for (int i = 0; i < list->Count(); ++i) {
      envelope.Recipients.push_back(list->Items(i)->Address());
    }
  }
  envelope.Account = account;
  return envelope;
}

TSendLogEntry SendLogEntryFor(const TIdMessage& message, TIdSMTP& smtp, int64_t size) {
  TSendLogEntry entry;
  entry.Time = SystemClock();
  entry.MessageId = MessageIdOf(message);
  // The account is left empty, since the log entry takes only the sender and recipients.
  const TOutboxEnvelope envelope = EnvelopeOf(message, std::string());
  entry.Sender = envelope.Sender;
  entry.Recipients = envelope.Recipients;
  entry.Size = size;
  entry.Server = smtp.Host() + ":" + std::to_string(smtp.Port());
  entry.Tls = smtp.Encrypted();
  return entry;
}

std::string LastReplyLine(TIdSMTP& smtp) {
  const TStringList& text = smtp.LastReply().Text();
  std::string reply = smtp.LastReply().TextCode();
  // Lines after the first are joined with " / ": code 250 with lines "Ok" and "Queued" gives "250
  // Ok / Queued".
  for (int i = 0; i < text.Count(); ++i) reply += (i == 0 ? " " : " / ") + text[i];
  return reply;
}
