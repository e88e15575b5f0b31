/*
 * Builds the failure text a user reads from an exception and the policy's answer for it. The text
 * is the explanation followed by nothing, by the server's reply with its code, or by the message
 * with its quoted path decoded as a file name.
 */
#include "app/FailureReason.h"

#include <QFile>

#include <string>

#include "platform/CodePage.h"
#include "policy/Failures.h"

namespace {

QString FromCodePage(const std::string& bytes) { return QString::fromUtf8(CodePageToUtf8(bytes)); }

QString ServerReply(const std::exception& error, int code) {
  QString reply = FromCodePage(MessageOf(error)).trimmed();
  // Multi-line replies keep LF only.
  reply.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return QStringLiteral("\n伺服器回覆：「%1 %2」").arg(code).arg(reply);
}

}  // namespace

QString MessageText(const std::exception& error) {
  const std::string bytes = MessageOf(error);
  // Only the text between the first and the last double quote is taken as the path. With fewer
  // than two quotes, the whole message is read as code-page text.
  const size_t open = bytes.find('"');
  const size_t close = bytes.rfind('"');
  if (!AnswerFor(error).namesFile || open == std::string::npos || close <= open) {
    return FromCodePage(bytes);
  }
  return FromCodePage(bytes.substr(0, open + 1)) +
         QFile::decodeName(QByteArray::fromStdString(bytes.substr(open + 1, close - open - 1))) +
         FromCodePage(bytes.substr(close));
}

QString FailureReason(const std::exception& error) {
  return FailureReason(AnswerFor(error), &error);
}

QString FailureReason(const TFailureAnswer& answer, const std::exception* error) {
  QString explanation = QString::fromUtf8(answer.explanation);
  if (error == nullptr || answer.detail == TFailureDetail::fdNone) return explanation;
  if (answer.detail == TFailureDetail::fdServerReply) {
    return explanation + ServerReply(*error, answer.replyCode);
  }
  return explanation + MessageText(*error);
}
