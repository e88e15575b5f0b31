// The words under the window's failure boxes, for each sort of failure: the policy's explanation
// with the error's message, the server's reply quoted, or a file's path as the file system names
// it. The window runs in the zh_TW locale (Big5) here, so a server's reply is read as Big5.
#include "app/FailureReason.h"

#include <gtest/gtest.h>

#include <exception>
#include <new>
#include <string>

#include "coder/IdMessageCoder.h"
#include "net/IdAntiFreeze.h"
#include "net/IdRFCReply.h"
#include "net/IdStack.h"
#include "net/IdTCPConnection.h"
#include "platform/Exceptions.h"
#include "policy/Failures.h"
#include "smtp/IdSMTP.h"
#include "tls/IdIOHandlerTLS.h"

namespace {

QString ReasonOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return FailureReason(e);
  }
}

template <class E>
std::exception_ptr Raised(E error) {
  return std::make_exception_ptr(std::move(error));
}

TEST(FailureReason, TheWordsOfEachSortOfFailure) {
  // "中文" in Big5, as a server in Taiwan might answer.
  const std::string big5 = "\xa4\xa4\xa4\xe5";
  const struct {
    const char* what;
    std::exception_ptr failure;
    QString reason;
  } cases[] = {
      {"a known refusal, its lines as lines",
       Raised(EIdProtocolReplyError(550, "5.1.1 no such user\r\nsee the help\r\n")),
       "伺服器拒絕了收件人或寄件人。\n伺服器回覆：「550 5.1.1 no such user\nsee the help」"},
      {"an unknown code, a reply in the code page",
       Raised(EIdProtocolReplyError(557, big5 + "\r\n")),
       "伺服器拒絕了這個要求。\n伺服器回覆：「557 中文」"},
      {"a refused STARTTLS", Raised(EIdStartTLSRefused(454, "not now\r\n")),
       "伺服器拒絕了這個要求。\n伺服器回覆：「454 not now」"},
      {"a malformed reply", Raised(EIdMalformedReply("Malformed reply", "+250 ok\r\n")),
       "伺服器拒絕了這個要求。\n伺服器回覆：「0 +250 ok」"},
      {"an attachment that cannot be opened, its UTF-8 name kept",
       Raised(EFOpenError("Cannot open file \"/tmp/報告.pdf\". " + big5)),
       "無法讀取附件檔案：Cannot open file \"/tmp/報告.pdf\". 中文"},
      {"an attachment gone", Raised(EIdFileNotFound("/tmp/a.txt")),
       "無法讀取附件檔案：File \"/tmp/a.txt\" not found"},
      {"the server closed", Raised(EIdConnClosedGracefully()), "與伺服器的連線已中斷。"},
      {"not connected", Raised(EIdNotConnected()), "與伺服器的連線已中斷。"},
      {"a closed socket", Raised(EIdClosedSocket()), "與伺服器的連線已中斷。"},
      {"a silent server", Raised(EIdReadTimeout()), "等待伺服器回覆逾時。"},
      {"no answer to the connect", Raised(EIdConnectTimeout()), "連線逾時：伺服器沒有回應。"},
      {"a socket error",
       Raised(EIdSocketError(10061, "Socket Error # 10061\r\nConnection refused.")),
       "網路錯誤：Socket Error # 10061\r\nConnection refused."},
      {"a failed connect", Raised(EIdConnectException("Host not found")),
       "網路錯誤：Host not found"},
      {"a server that stops reading", Raised(EIdWriteTimeout()), "Write Timeout"},
      {"a certificate", Raised(EIdTLSError("TLS handshake failed")), "TLS handshake failed"},
      {"a file changed while read", Raised(EIdFileChangedError("\"/tmp/" + big5 + "\" changed")),
       "\"/tmp/中文\" changed"},
      {"anything else", Raised(std::bad_alloc()), "std::bad_alloc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReasonOf(c.failure), c.reason) << c.what;
  }
}

// The window's cancel is no exception: its words come from the policy's cancelled kind.
TEST(FailureReason, ACancelledSend) {
  EXPECT_EQ(FailureReason(AnswerForKind(TFailureKind::fkCancelled), nullptr),
            "已取消傳送；伺服器沒有收到這封信。");
}

}  // namespace
