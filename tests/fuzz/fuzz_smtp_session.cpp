// An SMTP session against a server whose every byte is the fuzzer's, over an in-memory transport:
// whatever the server says, the session never reports a message sent unless the last reply was a
// well-formed 250, and it never fails other than with the library's own exceptions.
#include <algorithm>
#include <cstring>

#include "FuzzSupport.h"
#include "message/IdEMailAddress.h"
#include "message/IdMessage.h"
#include "net/IdIOHandlerSocket.h"
#include "platform/CodePage.h"
#include "smtp/IdSMTP.h"

namespace {

// A transport that hands out the server's bytes in pieces of one size (1 to 64, so that replies
// arrive split) and takes every write; it closes when the bytes run out.
class TMemoryTransport : public TIdIOHandler {
 public:
  TMemoryTransport(std::string server, size_t piece) : server_(std::move(server)), piece_(piece) {}
  void ConnectTransport(const std::string&, int, const std::string&, int, int) override {
    open_ = true;
  }
  void CloseTransport() override { open_ = false; }
  bool TransportOpen() override { return open_; }
  bool WaitReadable(int) override { return true; }
  bool WaitWritable(int) override { return true; }
  int ReceiveBytes(void* buffer, int length) override {
    if (at_ >= server_.size()) return 0;
    const size_t piece =
        std::min<size_t>({static_cast<size_t>(length), server_.size() - at_, piece_});
    std::memcpy(buffer, server_.data() + at_, piece);
    at_ += piece;
    return static_cast<int>(piece);
  }
  int SendBytes(const void*, int length) override { return open_ ? length : -1; }

 private:
  std::string server_;
  size_t piece_;
  size_t at_ = 0;
  bool open_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool init = (InitSystemLocale("zh_TW"), true);
  (void)init;
  if (size < 1) return 0;
  // The first byte sets the size of the pieces; the rest is what the server says.
  TMemoryTransport transport(FuzzBytes(data + 1, size - 1), 1 + (data[0] & 63u));
  TIdSMTP smtp;
  smtp.SetIOHandler(&transport);
  smtp.SetHost("fuzz.test");
  smtp.SetHeloName("client.test");
  smtp.SetUsername("mei");
  smtp.SetPassword("s3cret");
  smtp.SetAuthenticationType(atLogin);
  TIdMessage message;
  message.From().SetText("Mei <mei@example.com>");
  message.Recipients().SetAddressListText("bo@example.com, al@example.com");
  message.SetSubject("fuzz");
  // A set date and identifier keep the message the same bytes on every run.
  message.SetDate(46371.5);
  message.SetMsgId("<fuzz@client.test>");
  TStringList body;
  body.Add("hello");
  message.SetBody(body);
  try {
    smtp.OpenSession();
    smtp.SendMessage(message);
  } catch (const Exception&) {
    return 0;  // every failure is one of the library's, with its message
  }
  Require(smtp.LastReply().NumericCode() == 250 && smtp.LastReply().TextCode() == "250",
          "a message reported sent without a well-formed 250");
  return 0;
}
