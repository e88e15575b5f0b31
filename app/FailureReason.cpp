#include "app/FailureReason.h"

#include <QFile>

#include <string>
#include <typeinfo>

#include "coder/IdMessageCoder.h"
#include "net/IdAntiFreeze.h"
#include "net/IdRFCReply.h"
#include "net/IdStack.h"
#include "net/IdTCPConnection.h"
#include "platform/CodePage.h"
#include "platform/Exceptions.h"

namespace {

QString FromCodePage(const std::string& bytes) { return QString::fromUtf8(CodePageToUtf8(bytes)); }

std::string MessageBytes(const std::exception& error) {
  const auto* own = dynamic_cast<const Exception*>(&error);
  return own != nullptr ? own->Message() : std::string(error.what());
}

// An error about a file that the message names as "path" (the path as the file system has it).
bool NamesFile(const std::exception& error) {
  return dynamic_cast<const EFOpenError*>(&error) != nullptr ||
         dynamic_cast<const EIdFileOpenError*>(&error) != nullptr ||
         dynamic_cast<const EIdFileNotFound*>(&error) != nullptr;
}

// What a reply code of a refusal usually means to the sender.
QString ReplyMeaning(int code) {
  static const std::pair<int, const char*> kMeanings[] = {
      {421, "伺服器暫停服務並中斷了連線。"},
      {450, "收件人的信箱暫時無法使用。"},
      {451, "伺服器處理時發生錯誤，請稍後再試。"},
      {452, "伺服器空間不足。"},
      {500, "伺服器不接受這個指令。"},
      {501, "伺服器不接受這個地址或參數。"},
      {530, "伺服器要求先登入。"},
      {535, "登入失敗：帳號或密碼錯誤。"},
      {550, "伺服器拒絕了收件人或寄件人。"},
      {551, "伺服器不替這個收件人轉寄。"},
      {552, "信件超過伺服器允許的大小。"},
      {553, "伺服器不接受這個信箱地址。"},
      {554, "伺服器拒絕了這封信。"},
  };
  for (const auto& [known, meaning] : kMeanings) {
    if (known == code) return QString::fromUtf8(meaning);
  }
  return QStringLiteral("伺服器拒絕了這個要求。");
}

QString ServerRefusal(const EIdProtocolReplyError& refusal) {
  QString reply = FromCodePage(refusal.Message()).trimmed();
  reply.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return ReplyMeaning(refusal.ReplyCode()) +
         QStringLiteral("\n伺服器回覆：「%1 %2」").arg(refusal.ReplyCode()).arg(reply);
}

// The reason for a failure of the network layer; empty when `error` is none of them.
QString NetworkReason(const std::exception& error) {
  if (dynamic_cast<const EIdConnClosedGracefully*>(&error) != nullptr ||
      dynamic_cast<const EIdNotConnected*>(&error) != nullptr ||
      dynamic_cast<const EIdClosedSocket*>(&error) != nullptr) {
    return QStringLiteral("與伺服器的連線已中斷。");
  }
  if (dynamic_cast<const EIdReadTimeout*>(&error) != nullptr) {
    return QStringLiteral("等待伺服器回覆逾時。");
  }
  if (dynamic_cast<const EIdConnectTimeout*>(&error) != nullptr) {
    return QStringLiteral("連線逾時：伺服器沒有回應。");
  }
  if (dynamic_cast<const EIdSocketError*>(&error) != nullptr ||
      dynamic_cast<const EIdConnectException*>(&error) != nullptr) {
    return QStringLiteral("網路錯誤：%1").arg(MessageText(error));
  }
  return QString();
}

}  // namespace

QString MessageText(const std::exception& error) {
  const std::string bytes = MessageBytes(error);
  const size_t open = bytes.find('"');
  const size_t close = bytes.rfind('"');
  const bool namesFile = NamesFile(error);
  if (!namesFile || open == std::string::npos || close <= open) return FromCodePage(bytes);
  return FromCodePage(bytes.substr(0, open + 1)) +
         QFile::decodeName(QByteArray::fromStdString(bytes.substr(open + 1, close - open - 1))) +
         FromCodePage(bytes.substr(close));
}

QString FailureReason(const std::exception& error) {
  if (const auto* refusal = dynamic_cast<const EIdProtocolReplyError*>(&error)) {
    return ServerRefusal(*refusal);
  }
  if (NamesFile(error)) {
    return QStringLiteral("無法讀取附件檔案：%1").arg(MessageText(error));
  }
  QString network = NetworkReason(error);
  if (!network.isEmpty()) return network;
  return MessageText(error);
}
