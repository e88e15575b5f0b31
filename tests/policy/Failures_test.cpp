// The one table from failures to their meaning: each exception class the core raises, what kind of
// failure it is, the exit statuses of both modes of hongyan-send, and the window's words.
#include "policy/Failures.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>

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

// Rethrows the stored exception to reach AnswerFor through a std::exception reference, keeping the
// object's real class for the table to match.
TFailureAnswer AnswerOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return AnswerFor(e);
  }
}

// Same as AnswerOf, but for the one-line reason that hongyan-send prints.
std::string ReasonOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return TerminalReason(e);
  }
}

// One expected row: the class name the answer should report, the failure kind, both exit statuses,
// and the fixed words with their detail mode.
struct ClassCase {
  const char* className;
  std::exception_ptr failure;
  TFailureKind kind;
  int sendmailStatus;
  int sendStatus;
  const char* explanation;
  TFailureDetail detail;
};

// Wrapping each error in an exception_ptr keeps its own class, where copying into a table of base
// objects would slice it.
template <class E>
std::exception_ptr Raised(E error) {
  return std::make_exception_ptr(std::move(error));
}

// Window texts that several rows share; they are compared exactly.
const char kDropped[] = "與伺服器的連線已中斷。";
const char kNetwork[] = "網路錯誤：";
const char kAttachment[] = "無法讀取附件檔案：";

// One case per class the core raises (the reply classes with a code of each range further down).
TEST(FailureTable, EveryClassHasItsOwnRowKindStatusesAndWords) {
  // std::bad_alloc has no row of its own, so it is expected to answer as the std::exception
  // catch-all row.
  const ClassCase cases[] = {
      {"EUsageError", Raised(EUsageError("no sender")), fkUsage, 64, 2, "", fdMessage},
      {"ESettingError", Raised(ESettingError("Security")), fkUsage, 64, 2, "", fdMessage},
      {"ENoInputError", Raised(ENoInputError("empty")), fkNoInput, 66, 1, "", fdMessage},
      {"EInputTooLarge", Raised(EInputTooLarge("too long")), fkTemporary, 75, 1, "", fdMessage},
      {"EIdConnClosedGracefully", Raised(EIdConnClosedGracefully()), fkConnection, 75, 1, kDropped,
       fdNone},
      {"EIdNotConnected", Raised(EIdNotConnected()), fkConnection, 75, 1, kDropped, fdNone},
      {"EIdClosedSocket", Raised(EIdClosedSocket()), fkConnection, 75, 1, kDropped, fdNone},
      {"EIdReadTimeout", Raised(EIdReadTimeout()), fkConnection, 75, 1, "等待伺服器回覆逾時。",
       fdNone},
      {"EIdReplyTimeout", Raised(EIdReplyTimeout(1500, "EHLO")), fkConnection, 75, 1,
       "等待伺服器回覆逾時。", fdNone},
      {"EIdWriteTimeout", Raised(EIdWriteTimeout()), fkConnection, 75, 1, "", fdMessage},
      {"EIdConnectTimeout", Raised(EIdConnectTimeout()), fkConnection, 75, 1,
       "連線逾時：伺服器沒有回應。", fdNone},
      {"EIdSocketError", Raised(EIdSocketError(10061, "Socket Error # 10061")), fkConnection, 75, 1,
       kNetwork, fdMessage},
      {"EIdConnectException", Raised(EIdConnectException("no route")), fkConnection, 75, 1,
       kNetwork, fdMessage},
      {"EIdCouldNotBindSocket", Raised(EIdCouldNotBindSocket()), fkConnection, 75, 1, "",
       fdMessage},
      {"EIdSocketHandleError", Raised(EIdSocketHandleError("handle")), fkConnection, 75, 1, "",
       fdMessage},
      {"EIdInvalidSocket", Raised(EIdInvalidSocket()), fkConnection, 75, 1, "", fdMessage},
      {"EIdStackInitializationFailed", Raised(EIdStackInitializationFailed()), fkConnection, 75, 1,
       "", fdMessage},
      {"EIdStackError", Raised(EIdStackError("stack")), fkConnection, 75, 1, "", fdMessage},
      {"EIdWS2StubError", Raised(EIdWS2StubError("stub", 0, "")), fkConnection, 75, 1, "",
       fdMessage},
      {"EIdReadLnMaxLineLengthExceeded", Raised(EIdReadLnMaxLineLengthExceeded()), fkPermanent, 69,
       1, "", fdMessage},
      {"EIdAlreadyConnected", Raised(EIdAlreadyConnected()), fkInternal, 69, 1, "", fdMessage},
      {"EIdConnectionBusy", Raised(EIdConnectionBusy()), fkInternal, 69, 1, "", fdMessage},
      {"EIdNotEnoughDataInBuffer", Raised(EIdNotEnoughDataInBuffer()), fkInternal, 69, 1, "",
       fdMessage},
      {"EIdNoDataToRead", Raised(EIdNoDataToRead()), fkLocalFile, 66, 1, "", fdMessage},
      {"EIdObjectTypeNotSupported", Raised(EIdObjectTypeNotSupported()), fkInternal, 69, 1, "",
       fdMessage},
      {"EIdTCPConnectionError", Raised(EIdTCPConnectionError("tcp")), fkInternal, 69, 1, "",
       fdMessage},
      {"EIdFileNotFound", Raised(EIdFileNotFound("/tmp/a")), fkLocalFile, 66, 1, kAttachment,
       fdMessage},
      {"EIdFileOpenError", Raised(EIdFileOpenError("\"/tmp/a\"")), fkLocalFile, 66, 1, kAttachment,
       fdMessage},
      {"EIdFileChangedError", Raised(EIdFileChangedError("changed")), fkLocalFile, 66, 1, "",
       fdMessage},
      {"EFOpenError", Raised(EFOpenError("\"/tmp/a\"")), fkLocalFile, 66, 1, kAttachment,
       fdMessage},
      {"EReadError", Raised(EReadError("read")), fkLocalFile, 66, 1, "", fdMessage},
      {"EWriteError", Raised(EWriteError("write")), fkLocalFile, 66, 1, "", fdMessage},
      {"EStreamError", Raised(EStreamError("stream")), fkLocalFile, 66, 1, "", fdMessage},
      {"EIdTLSCertificateError",
       Raised(EIdTLSCertificateError("127.0.0.1", "unknown issuer", "CN=a", "CN=b")), fkTls, 69, 1,
       "", fdMessage},
      {"EIdTLSError", Raised(EIdTLSError("handshake")), fkTls, 69, 1, "", fdMessage},
      {"EIdSMTPSecurityError", Raised(EIdSMTPSecurityError("no STARTTLS")), fkTls, 69, 1, "",
       fdMessage},
      {"EIdEmailParseError", Raised(EIdEmailParseError()), fkUsage, 64, 2, "", fdMessage},
      {"EIdInvalidEnvelopeAddress", Raised(EIdInvalidEnvelopeAddress("a\r\nb")), fkUnsendable, 69,
       1, "", fdMessage},
      {"EIdSMTPMessageTooLarge", Raised(EIdSMTPMessageTooLarge("big")), fkUnsendable, 69, 1, "",
       fdMessage},
      {"EIdCanNotCreateMessagePart", Raised(EIdCanNotCreateMessagePart()), fkUnsendable, 69, 1, "",
       fdMessage},
      {"EIdMessageException", Raised(EIdMessageException("charset")), fkUnsendable, 69, 1, "",
       fdMessage},
      {"EIdFailedToRetreiveTimeZoneInfo", Raised(EIdFailedToRetreiveTimeZoneInfo()), fkInternal, 69,
       1, "", fdMessage},
      {"EConvertError", Raised(EConvertError("abc")), fkInternal, 69, 1, "", fdMessage},
      {"EIdSilentException", Raised(EIdSilentException("quiet")), fkInternal, 69, 1, "", fdMessage},
      {"EIdException", Raised(EIdException("id")), fkInternal, 69, 1, "", fdMessage},
      {"Exception", Raised(Exception("plain")), fkInternal, 69, 1, "", fdMessage},
      {"std::exception", Raised(std::bad_alloc()), fkInternal, 69, 1, "", fdMessage},
  };
  for (const ClassCase& c : cases) {
    SCOPED_TRACE(c.className);
    const TFailureAnswer answer = AnswerOf(c.failure);
    // className is the matching row's class name, not the thrown object's, as the bad_alloc case
    // shows.
    EXPECT_STREQ(answer.className, c.className);
    EXPECT_EQ(answer.kind, c.kind);
    EXPECT_EQ(answer.sendmailStatus, c.sendmailStatus);
    EXPECT_EQ(answer.sendStatus, c.sendStatus);
    EXPECT_EQ(answer.explanation, c.explanation);
    EXPECT_EQ(answer.detail, c.detail);
    // Only the errors whose message quotes an attachment's path read it as a file name.
    EXPECT_EQ(answer.namesFile, std::string(c.explanation) == kAttachment);
    // None of these classes is a server reply, so no reply code is read.
    EXPECT_EQ(answer.replyCode, 0);
  }
}

// A row matches its class and every class derived from it, so a derived class must come before
// its base: otherwise the base's row would answer for it and the derived row would never be read.
TEST(FailureTable, NoRowHidesALaterOne) {
  // Each row carries a function that throws a pointer of its class and a check of whether the
  // row's catch matches a given thrower.
  const std::vector<TFailureRowInfo> rows = FailureRows();
  // More than 40 rows, one for each class checked above.
  ASSERT_GT(rows.size(), 40u);
  for (size_t later = 0; later < rows.size(); ++later) {
    for (size_t earlier = 0; earlier < later; ++earlier) {
      // This compares every pair once: no earlier row may catch a later row's class.
      EXPECT_FALSE(rows[earlier].catches(rows[later].throwNull))
          << rows[earlier].className << " comes before " << rows[later].className;
    }
    // Each row must still catch its own class, or it would answer for nothing.
    EXPECT_TRUE(rows[later].catches(rows[later].throwNull)) << rows[later].className;
  }
  // The last row takes whatever is left.
  EXPECT_STREQ(rows.back().className, "std::exception");
}

// The rows that read a server's reply may do so only for classes that are replies.
TEST(FailureTable, OnlyReplyClassesAreReadAsReplies) {
  int replies = 0;
  for (const TFailureRowInfo& row : FailureRows()) {
    bool isReply = false;
    try {
      // A pointer catch follows derived-to-base conversions, so this tests whether the row's class
      // is EIdProtocolReplyError or derives from it.
      row.throwNull();
    } catch (const EIdProtocolReplyError*) {
      isReply = true;
    } catch (...) {
    }
    EXPECT_EQ(row.readsReply, isReply) << row.className;
    replies += isReply ? 1 : 0;
  }
  // Four reply rows: EIdProtocolReplyError, EIdSMTPServiceClosing, EIdStartTLSRefused and
  // EIdMalformedReply, the classes of the cases below.
  EXPECT_EQ(replies, 4);
}

struct ReplyCase {
  std::exception_ptr failure;
  const char* className;
  int code;
  TFailureKind kind;
  int sendmailStatus;
  const char* explanation;
};

// A refusal's kind comes from its code: 4xx for now, 5xx for good, the login's codes as a login
// refusal; a refused STARTTLS is about protection unless it is for now.
TEST(FailureTable, RefusalsFollowTheirReplyCode) {
  // Codes 421, 451 and 454 are temporary; 530 and 535 are login refusals; 550 and 599 are
  // permanent, the latter with the general words. EIdSMTPServiceClosing is built without a code
  // and reports 421.
  const ReplyCase cases[] = {
      {Raised(EIdProtocolReplyError(421, "closing\r\n")), "EIdProtocolReplyError", 421, fkTemporary,
       75, "伺服器暫停服務並中斷了連線。"},
      {Raised(EIdProtocolReplyError(451, "later\r\n")), "EIdProtocolReplyError", 451, fkTemporary,
       75, "伺服器處理時發生錯誤，請稍後再試。"},
      {Raised(EIdProtocolReplyError(454, "auth later\r\n")), "EIdProtocolReplyError", 454,
       fkTemporary, 75, "伺服器拒絕了這個要求。"},
      {Raised(EIdProtocolReplyError(535, "bad login\r\n")), "EIdProtocolReplyError", 535, fkLogin,
       69, "登入失敗：帳號或密碼錯誤。"},
      {Raised(EIdProtocolReplyError(530, "log in\r\n")), "EIdProtocolReplyError", 530, fkLogin, 69,
       "伺服器要求先登入。"},
      {Raised(EIdProtocolReplyError(550, "no such user\r\n")), "EIdProtocolReplyError", 550,
       fkPermanent, 69, "伺服器拒絕了收件人或寄件人。"},
      {Raised(EIdProtocolReplyError(599, "odd\r\n")), "EIdProtocolReplyError", 599, fkPermanent, 69,
       "伺服器拒絕了這個要求。"},
      {Raised(EIdSMTPServiceClosing("shutting down\r\n")), "EIdSMTPServiceClosing", 421,
       fkTemporary, 75, "伺服器暫停服務並中斷了連線。"},
      {Raised(EIdStartTLSRefused(454, "TLS later\r\n")), "EIdStartTLSRefused", 454, fkTemporary, 75,
       "伺服器拒絕了這個要求。"},
      {Raised(EIdStartTLSRefused(535, "no TLS for you\r\n")), "EIdStartTLSRefused", 535, fkTls, 69,
       "登入失敗：帳號或密碼錯誤。"},
      {Raised(EIdMalformedReply("Malformed reply: \"+250\"", "+250\r\n")), "EIdMalformedReply", 0,
       fkPermanent, 69, "伺服器拒絕了這個要求。"},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(std::string(c.className) + " " + std::to_string(c.code));
    const TFailureAnswer answer = AnswerOf(c.failure);
    EXPECT_STREQ(answer.className, c.className);
    EXPECT_EQ(answer.replyCode, c.code);
    EXPECT_EQ(answer.kind, c.kind);
    EXPECT_EQ(answer.sendmailStatus, c.sendmailStatus);
    // Every kind here gives the same sendStatus of 1, so it is checked as a constant.
    EXPECT_EQ(answer.sendStatus, 1);
    EXPECT_EQ(answer.explanation, c.explanation);
    // All reply rows take their further detail from the server's reply.
    EXPECT_EQ(answer.detail, fdServerReply);
  }
}

// The line hongyan-send prints: a refusal with its code, a broken protocol with what broke it,
// anything else by its message.
TEST(FailureTable, TerminalReasons) {
  EXPECT_EQ(ReasonOf(Raised(EIdProtocolReplyError(550, "5.1.1 no such user\r\n"))),
            "the server refused (550): 5.1.1 no such user\r\n");
  EXPECT_EQ(ReasonOf(Raised(EIdStartTLSRefused(454, "later\r\n"))),
            "the server refused (454): later\r\n");
  EXPECT_EQ(ReasonOf(Raised(EIdMalformedReply("Malformed reply: \"+250\"", "+250\r\n"))),
            "the server broke the protocol: Malformed reply: \"+250\"");
  EXPECT_EQ(ReasonOf(Raised(EIdSMTPServiceClosing("4.3.2 going down\r\n"))),
            "the server is closing the session (421): 4.3.2 going down\r\n");
  // Any other failure prints its own what() text.
  EXPECT_EQ(ReasonOf(Raised(EIdWriteTimeout())), "Write Timeout");
  EXPECT_EQ(ReasonOf(Raised(std::bad_alloc())), std::bad_alloc().what());
}

// The answers that no exception carries: the window's cancel, and the statuses of each kind.
TEST(FailureTable, KindsWithoutAnException) {
  // A cancel raises no exception, so its answer comes from the kind alone.
  const TFailureAnswer cancelled = AnswerForKind(fkCancelled);
  EXPECT_EQ(cancelled.explanation, "已取消傳送；伺服器沒有收到這封信。");
  EXPECT_EQ(cancelled.detail, fdNone);
  // A cancel shares its sendmail status with the connection and temporary kinds.
  EXPECT_EQ(cancelled.sendmailStatus, 75);
  const struct {
    TFailureKind kind;
    int sendmail;
    int send;
  } kinds[] = {
      {fkUsage, 64, 2},      {fkNoInput, 66, 1},   {fkLocalFile, 66, 1}, {fkConnection, 75, 1},
      {fkTemporary, 75, 1},  {fkPermanent, 69, 1}, {fkTls, 69, 1},       {fkLogin, 69, 1},
      {fkUnsendable, 69, 1}, {fkCancelled, 75, 1}, {fkInternal, 69, 1},
  };
  // Checks that SendmailStatus, SendStatus and AnswerForKind agree for every kind. The kind is
  // cast to int only so that it prints.
  for (const auto& k : kinds) {
    EXPECT_EQ(SendmailStatus(k.kind), k.sendmail) << static_cast<int>(k.kind);
    EXPECT_EQ(SendStatus(k.kind), k.send) << static_cast<int>(k.kind);
    EXPECT_EQ(AnswerForKind(k.kind).sendmailStatus, k.sendmail);
  }
}

}  // namespace
