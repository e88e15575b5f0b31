#include "app/SendRecord.h"

#include "message/IdEMailAddress.h"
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
  if (settings.Log.empty()) {
    keeping.Log.Path = DefaultSendLogPath();
  } else if (!SameTextAscii(settings.Log, "off")) {
    keeping.Log.Path = settings.Log;
  }
  keeping.Log.Syslog = SameTextAscii(settings.Syslog, "on");
  return keeping;
}

std::string SentBytes(TIdMessage& message, TIdSMTP& smtp) {
  TMemoryStream stream;
  TIdMessageWriter writer(stream);
  writer.SetEightBitMime(smtp.EightBitMime());
  writer.SetHostName(smtp.LocalHostName());
  writer.WriteMessage(message);
  return StreamBytes(stream);
}

TSendLogEntry SendLogEntryFor(const TIdMessage& message, TIdSMTP& smtp, int64_t size) {
  TSendLogEntry entry;
  entry.Time = SystemClock();
  entry.MessageId = message.MsgId();
  entry.Sender = message.From().Address();
  for (const TIdEMailAddressList* list :
       {&message.Recipients(), &message.CCList(), &message.BccList()}) {
    for (int i = 0; i < list->Count(); ++i) entry.Recipients.push_back(list->Items(i)->Address());
  }
  entry.Size = size;
  entry.Server = smtp.Host() + ":" + std::to_string(smtp.Port());
  entry.Tls = smtp.Encrypted();
  return entry;
}

std::string LastReplyLine(TIdSMTP& smtp) {
  const TStringList& text = smtp.LastReply().Text();
  std::string reply = smtp.LastReply().TextCode();
  for (int i = 0; i < text.Count(); ++i) reply += (i == 0 ? " " : " / ") + text[i];
  return reply;
}
