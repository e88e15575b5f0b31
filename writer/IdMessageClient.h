#pragma once
// The client connection that writes a whole message onto itself: the header block, the empty line
// and the body with its MIME structure, text parts and attachments. Every line after the header
// block that begins with "." is written with one more "." in front of it, so that the body stays
// transparent for the "." that ends an SMTP mail transaction.

#include <cstdint>
#include <string>

#include "net/IdTCPClient.h"
#include "platform/Streams.h"

class TIdAttachment;
class TIdMessage;
class TIdMessageClient;
class TIdText;
class TStringList;

// A byte stream over a message client's connection: a write is a write on the connection, with
// the leading-dot rule applied at every line start; a read takes exactly that many bytes from the
// connection; seeking answers -1, so size and position mean nothing.
class TIdTCPStream : public TStream {
 public:
  explicit TIdTCPStream(TIdMessageClient& connection);
  ~TIdTCPStream() override;
  TIdTCPStream(const TIdTCPStream&) = delete;
  TIdTCPStream& operator=(const TIdTCPStream&) = delete;
  std::string ClassName() const override { return "TIdTCPStream"; }

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

 private:
  TIdMessageClient& connection_;
  bool atLineStart_ = true;
};

class TIdMessageClient : public TIdTCPClient {
 public:
  explicit TIdMessageClient(TComponent* owner = nullptr);
  ~TIdMessageClient() override;
  std::string ClassName() const override { return "TIdMessageClient"; }

  // The whole message: header block, empty line, body. With headersOnly the body is left out.
  virtual void WriteMessage(TIdMessage& message, bool headersOnly = false);
  // The header lines that BuildHeaders makes for the message.
  virtual void WriteHeaderBlock(TIdMessage& message);
  // Everything after the empty line that ends the header block. Relies on the part counts that
  // WriteHeaderBlock brought up to date.
  virtual void WriteMessageBody(TIdMessage& message);
  // The Body lines, under the leading-dot rule.
  virtual void WriteBodyLines(TIdMessage& message);

  void WriteTextEntity(TIdText& text);
  void WriteAttachmentEntity(TIdMessage& message, TIdAttachment& attachment,
                             const std::string& boundary);

 protected:
  // One line after the header block: a leading "." doubled, CR LF appended. A bare CR or LF inside
  // the line is written as a line break of its own, with the same rule for the line it starts.
  void WriteBodyLine(const std::string& line);
  // Bytes after the header block that already obey the leading-dot rule.
  void WriteBodyBytes(const char* data, size_t count);
  // Hands what WriteBodyLine and WriteBodyBytes collected to the connection.
  void FlushBody();

 private:
  friend class TIdTCPStream;
  void WriteTextLinesStuffed(const TStringList& lines);
  void WriteQuotedPrintableLine(const std::string& line);

  // Whole lines waiting to be written together (at most SendBufferSize bytes); identical on the
  // wire to one write per line.
  std::string pending_;
};
