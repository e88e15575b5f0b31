/*
 * Turns an exception caught during a send into a failure kind, an explanation, a detail level and
 * the exit statuses of both front-end modes. RowFor walks kFailures in order and takes the first
 * row whose class matches by dynamic_cast, so a derived class must come before its base; the
 * std::exception row at the end catches everything else. Rows that read a server reply use its
 * code to choose the kind and the meaning. KindRow then maps the kind to statuses, and FailureRows
 * exposes each row's throw and catch probes so the order can be checked from outside.
 */
#include "policy/Failures.h"

#include <type_traits>
#include <utility>

#include "coder/IdMessageCoder.h"
#include "message/IdEMailAddress.h"
#include "message/IdGlobal.h"
#include "message/IdMessage.h"
#include "net/IdAntiFreeze.h"
#include "net/IdRFCReply.h"
#include "net/IdStack.h"
#include "net/IdTCPConnection.h"
#include "smtp/IdSMTP.h"
#include "smtp/IdSMTPAddress.h"
#include "tls/IdIOHandlerTLS.h"

namespace {

using enum TFailureKind;
using enum TFailureDetail;

// The exit statuses of the sendmail mode (sysexits) and of the option mode.
constexpr int kExUsage = 64;
constexpr int kExNoInput = 66;
constexpr int kExUnavailable = 69;
constexpr int kExTempFail = 75;
constexpr int kSendUsage = 2;
constexpr int kSendFailed = 1;

// One failure kind with its status in the sendmail mode and in the option mode.
struct TKindRow {
  TFailureKind kind;
  int sendmailStatus;
  int sendStatus;
};

constexpr TKindRow kKinds[] = {
    {fkUsage, kExUsage, kSendUsage},
    {fkNoInput, kExNoInput, kSendFailed},
    {fkLocalFile, kExNoInput, kSendFailed},
    {fkConnection, kExTempFail, kSendFailed},
    {fkTemporary, kExTempFail, kSendFailed},
    {fkPermanent, kExUnavailable, kSendFailed},
    {fkTls, kExUnavailable, kSendFailed},
    {fkLogin, kExUnavailable, kSendFailed},
    {fkUnsendable, kExUnavailable, kSendFailed},
    {fkCancelled, kExTempFail, kSendFailed},
    {fkInternal, kExUnavailable, kSendFailed},
};

// A kind missing from kKinds falls back to the last row, fkInternal, which gives 69 and 1.
const TKindRow& KindRow(TFailureKind kind) {
  for (const TKindRow& row : kKinds) {
    if (row.kind == kind) return row;
  }
  return kKinds[std::size(kKinds) - 1];
}

// How a row reads a server's reply: not at all, as a refusal, as the server closing the session, as
// a refused STARTTLS, or as a reply that broke the protocol.
enum class TReplyRule { rrNone, rrRefusal, rrClosing, rrStartTls, rrMalformed };
using enum TReplyRule;

// One exception class. `matches` and the two pointer functions are made for the class itself;
// a class derived from another comes before it in the table.
struct TFailureRow {
  const char* className;
  // Is<T> for the row's class, a dynamic_cast test.
  bool (*matches)(const std::exception&);
  // Throws a null pointer of the row's type, so a class can be probed without building an object.
  void (*throwNull)();
  // Given another row's throwNull, answers whether its pointer lands in this row's catch, that is,
  // whether that class is this one or derives from it.
  bool (*catches)(void (*)());
  TFailureKind kind;
  const char* explanation;
  TFailureDetail detail;
  TReplyRule reply = rrNone;
  // Set only by FileRow, for rows that tell the user which local file failed.
  bool namesFile = false;
};

// std::exception is answered without a cast because every argument already is one.
template <class T>
bool Is(const std::exception& error) {
  if constexpr (std::is_same_v<T, std::exception>) {
    return true;
  } else {
    return dynamic_cast<const T*>(&error) != nullptr;
  }
}

template <class T>
void ThrowNull() {
  throw static_cast<const T*>(nullptr);
}

// Whether `thrower`'s pointer is caught as a T pointer: whether its class is T or derives from it.
template <class T>
bool Catches(void (*thrower)()) {
  try {
    thrower();
  } catch (const T*) {
    return true;
  } catch (...) {
  }
  return false;
}

// Defaults to no explanation and the fdMessage detail.
template <class T>
constexpr TFailureRow Row(const char* name, TFailureKind kind, const char* explanation = "",
                          TFailureDetail detail = fdMessage) {
  return TFailureRow{name, Is<T>, ThrowNull<T>, Catches<T>, kind, explanation, detail};
}

// Reply rows carry no fixed explanation: AnswerFor takes one from the reply code.
template <class T>
constexpr TFailureRow ReplyRow(const char* name, TFailureKind kind, TReplyRule rule) {
  TFailureRow row = Row<T>(name, kind, "", fdServerReply);
  row.reply = rule;
  return row;
}

// namesFile follows the explanation: EIdFileNotFound, which has kAttachment, names its file, while
// EReadError, which has "", does not.
template <class T>
constexpr TFailureRow FileRow(const char* name, const char* explanation) {
  TFailureRow row = Row<T>(name, fkLocalFile, explanation);
  row.namesFile = explanation[0] != '\0';
  return row;
}

// Explanations shared by several rows.
constexpr char kAttachment[] = "無法讀取附件檔案：";
constexpr char kDropped[] = "與伺服器的連線已中斷。";
constexpr char kNetwork[] = "網路錯誤：";

// clang-format off
const TFailureRow kFailures[] = {
    // the front ends' own
    Row<ESettingError>("ESettingError", fkUsage),
    Row<EUsageError>("EUsageError", fkUsage),
    Row<ENoInputError>("ENoInputError", fkNoInput),
    Row<EInputTooLarge>("EInputTooLarge", fkTemporary),
    // the server's replies
    ReplyRow<EIdMalformedReply>("EIdMalformedReply", fkPermanent, rrMalformed),
    ReplyRow<EIdStartTLSRefused>("EIdStartTLSRefused", fkTls, rrStartTls),
    ReplyRow<EIdSMTPServiceClosing>("EIdSMTPServiceClosing", fkTemporary, rrClosing),
    ReplyRow<EIdProtocolReplyError>("EIdProtocolReplyError", fkPermanent, rrRefusal),
    // the connection
    Row<EIdConnClosedGracefully>("EIdConnClosedGracefully", fkConnection, kDropped, fdNone),
    Row<EIdNotConnected>("EIdNotConnected", fkConnection, kDropped, fdNone),
    Row<EIdClosedSocket>("EIdClosedSocket", fkConnection, kDropped, fdNone),
    Row<EIdReplyTimeout>("EIdReplyTimeout", fkConnection, "等待伺服器回覆逾時。", fdNone),
    Row<EIdReadTimeout>("EIdReadTimeout", fkConnection, "等待伺服器回覆逾時。", fdNone),
    Row<EIdWriteTimeout>("EIdWriteTimeout", fkConnection),
    Row<EIdConnectTimeout>("EIdConnectTimeout", fkConnection, "連線逾時：伺服器沒有回應。", fdNone),
    Row<EIdSocketError>("EIdSocketError", fkConnection, kNetwork),
    Row<EIdConnectException>("EIdConnectException", fkConnection, kNetwork),
    Row<EIdCouldNotBindSocket>("EIdCouldNotBindSocket", fkConnection),
    Row<EIdSocketHandleError>("EIdSocketHandleError", fkConnection),
    Row<EIdInvalidSocket>("EIdInvalidSocket", fkConnection),
    Row<EIdStackInitializationFailed>("EIdStackInitializationFailed", fkConnection),
    Row<EIdStackError>("EIdStackError", fkConnection),
    Row<EIdWS2StubError>("EIdWS2StubError", fkConnection),
    Row<EIdReadLnMaxLineLengthExceeded>("EIdReadLnMaxLineLengthExceeded", fkPermanent),
    // the connection used wrongly
    Row<EIdAlreadyConnected>("EIdAlreadyConnected", fkInternal),
    Row<EIdConnectionBusy>("EIdConnectionBusy", fkInternal),
    Row<EIdNotEnoughDataInBuffer>("EIdNotEnoughDataInBuffer", fkInternal),
    Row<EIdObjectTypeNotSupported>("EIdObjectTypeNotSupported", fkInternal),
    // files of this machine
    FileRow<EIdFileNotFound>("EIdFileNotFound", kAttachment),
    // a stream written to the connection that ends before its size (a file cut meanwhile)
    FileRow<EIdNoDataToRead>("EIdNoDataToRead", ""),
    Row<EIdTCPConnectionError>("EIdTCPConnectionError", fkInternal),
    FileRow<EIdFileOpenError>("EIdFileOpenError", kAttachment),
    FileRow<EIdFileChangedError>("EIdFileChangedError", ""),
    FileRow<EFOpenError>("EFOpenError", kAttachment),
    FileRow<EReadError>("EReadError", ""),
    FileRow<EWriteError>("EWriteError", ""),
    FileRow<EStreamError>("EStreamError", ""),
    // protection and login
    Row<EIdTLSCertificateError>("EIdTLSCertificateError", fkTls),
    Row<EIdTLSError>("EIdTLSError", fkTls),
    Row<EIdSMTPSecurityError>("EIdSMTPSecurityError", fkTls),
    // the message
    Row<EIdEmailParseError>("EIdEmailParseError", fkUsage),
    Row<EIdInvalidEnvelopeAddress>("EIdInvalidEnvelopeAddress", fkUnsendable),
    Row<EIdSMTPMessageTooLarge>("EIdSMTPMessageTooLarge", fkUnsendable),
    Row<EIdCanNotCreateMessagePart>("EIdCanNotCreateMessagePart", fkUnsendable),
    Row<EIdMessageException>("EIdMessageException", fkUnsendable),
    Row<EIdFailedToRetreiveTimeZoneInfo>("EIdFailedToRetreiveTimeZoneInfo", fkInternal),
    // the roots
    Row<EConvertError>("EConvertError", fkInternal),
    Row<EIdSilentException>("EIdSilentException", fkInternal),
    Row<EIdException>("EIdException", fkInternal),
    Row<Exception>("Exception", fkInternal),
    Row<std::exception>("std::exception", fkInternal),
};
// clang-format on

const TFailureRow& RowFor(const std::exception& error) {
  // The last row matches any exception, so the loop always returns; the line after it only
  // satisfies the compiler.
  for (const TFailureRow& row : kFailures) {
    if (row.matches(error)) return row;
  }
  return kFailures[std::size(kFailures) - 1];
}

// What a reply code of a refusal usually means to the sender.
const char* ReplyMeaning(int code) {
  // Codes not listed here, such as 534 or 538, get the general refusal text below, even when
  // ReplyKind counts them as login failures.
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
    if (known == code) return meaning;
  }
  return "伺服器拒絕了這個要求。";
}

// A refusal's kind follows its code: 4xx is for now, the login's 5xx codes are the login's.
TFailureKind ReplyKind(const TFailureRow& row, int code) {
  // A malformed reply keeps its own kind whatever its code. Otherwise 451 gives fkTemporary for
  // any reply row. On a plain refusal, 535 gives fkLogin and 550 keeps fkPermanent. A refused
  // STARTTLS answered with 454 is fkTemporary, and answered with 5xx it is fkTls.
  if (row.reply == rrMalformed) return row.kind;
  if (code >= 400 && code < 500) return fkTemporary;
  if (row.reply == rrRefusal && (code == 530 || code == 534 || code == 535 || code == 538)) {
    return fkLogin;
  }
  return row.kind;
}

}  // namespace

// Only the kind and its two statuses are filled in, except for a cancel, which also gets its own
// explanation and no detail.
TFailureAnswer AnswerForKind(TFailureKind kind) {
  TFailureAnswer answer;
  answer.kind = kind;
  answer.sendmailStatus = KindRow(kind).sendmailStatus;
  answer.sendStatus = KindRow(kind).sendStatus;
  if (kind == fkCancelled) {
    answer.explanation = "已取消傳送；伺服器沒有收到這封信。";
    answer.detail = fdNone;
  }
  return answer;
}

TFailureAnswer AnswerFor(const std::exception& error) {
  const TFailureRow& row = RowFor(error);
  TFailureKind kind = row.kind;
  int code = 0;
  std::string explanation = row.explanation;
  if (row.reply != rrNone) {
    // The row's class derives from the refusal (the table's test holds it to that).
    code = static_cast<const EIdProtocolReplyError&>(error).ReplyCode();
    kind = ReplyKind(row, code);
    explanation = ReplyMeaning(code);
  }
  // Starts from the kind's statuses, then lays the row's own fields over them.
  TFailureAnswer answer = AnswerForKind(kind);
  answer.className = row.className;
  answer.explanation = std::move(explanation);
  answer.detail = row.detail;
  answer.namesFile = row.namesFile;
  answer.replyCode = code;
  return answer;
}

int SendmailStatus(TFailureKind kind) { return KindRow(kind).sendmailStatus; }

int SendStatus(TFailureKind kind) { return KindRow(kind).sendStatus; }

// The library's own exceptions give Message(); any other exception gives what().
std::string MessageOf(const std::exception& error) {
  const auto* own = dynamic_cast<const Exception*>(&error);
  return own != nullptr ? own->Message() : std::string(error.what());
}

// Gives one line of English for the terminal. A malformed reply shows its Reason(), a closing
// server shows the fixed 421 label with the message, and any other refusal shows its code and
// message.
std::string TerminalReason(const std::exception& error) {
  const TFailureRow& row = RowFor(error);
  if (row.reply == rrMalformed) {
    return "the server broke the protocol: " +
           static_cast<const EIdMalformedReply&>(error).Reason();
  }
  if (row.reply == rrClosing) {
    return "the server is closing the session (421): " + MessageOf(error);
  }
  if (row.reply != rrNone) {
    const auto& refusal = static_cast<const EIdProtocolReplyError&>(error);
    return "the server refused (" + std::to_string(refusal.ReplyCode()) + "): " + refusal.Message();
  }
  return MessageOf(error);
}

// Lists each row's class name, its throw and catch probes, and whether it reads a reply, so that a
// check outside can throw one row's pointer at another row's catch and confirm that no base class
// comes before a class derived from it.
std::vector<TFailureRowInfo> FailureRows() {
  std::vector<TFailureRowInfo> rows;
  for (const TFailureRow& row : kFailures) {
    rows.push_back({row.className, row.throwNull, row.catches, row.reply != rrNone});
  }
  return rows;
}
