#pragma once
// The client connection that writes a whole message onto itself: the header block, the empty line
// and the body with its MIME structure, text parts and attachments. The message writer
// (TIdMessageWriter) makes the text; the client puts a chain of streams between it and the
// connection: the data filter (TIdDataStream) gives every line that begins with "." one more "."
// in front of it, so that the message stays transparent for the "." that ends an SMTP mail
// transaction, and hands its bytes to the connection's stream (TIdTCPStream), which collects them
// into writes on the connection. The rule covers every line, header lines written as they stand
// included.

#include <cstdint>
#include <string>

#include "net/IdTCPClient.h"
#include "platform/Streams.h"
#include "platform/StringList.h"
#include "writer/IdDataStream.h"
#include "writer/IdMessageWriter.h"

class TIdAttachment;
class TIdMessage;
class TIdMessageClient;
class TIdText;

// The connection's end of the writer's stream chain: a byte stream over a message client's
// connection. Writes are collected and handed to the connection several at a time, at most
// SendBufferSize bytes in one write (a longer write alone, never cut); Flush hands over what is
// collected. Nothing is handed over by the destructor: whoever writes into the stream flushes it.
// A read takes exactly that many bytes from the connection; seeking answers -1, so size and
// position mean nothing.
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
  // Hands the collected bytes to the connection in one write. After a failing write they are
  // gone: nothing is offered twice.
  void Flush();

 private:
  TIdMessageClient& connection_;
  std::string pending_;
  std::string sending_;  // the bytes of the write under way; keeps its room between writes
};

class TIdMessageClient : public TIdTCPClient {
 public:
  explicit TIdMessageClient(TComponent* owner = nullptr);
  ~TIdMessageClient() override;
  TIdMessageClient(const TIdMessageClient&) = delete;
  TIdMessageClient& operator=(const TIdMessageClient&) = delete;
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
  // (Each of these writes what the message writer's operation of the same name writes. The steps
  // inside WriteMessageBody are the writer's own: overriding WriteBodyLines does not change the
  // body that WriteMessageBody writes.)

  void WriteTextEntity(TIdText& text);
  void WriteAttachmentEntity(TIdMessage& message, TIdAttachment& attachment,
                             const std::string& boundary);

  // The message as the data of a mail transaction: what WriteMessage writes, through the data
  // filter, then the line "." that ends the data. Onto this connection, flushed when done; or into
  // `destination` (a memory stream, say), for which no connection is needed. The plain message,
  // without the transparency, is what a TIdMessageWriter writes.
  void WriteMessageData(TIdMessage& message);
  void WriteMessageData(TIdMessage& message, TStream& destination);

  // Whether the receiving side takes 8-bit message data (the SMTP server offered 8BITMIME): text
  // with 8-bit bytes then travels as 8bit, else as quoted-printable or base64. Off by default.
  bool EightBitMime() const { return eightBitMime_; }
  void SetEightBitMime(bool value) { eightBitMime_ = value; }

 protected:
  // One line of the message, under the leading-dot rule, with CR LF. A CR or LF inside the line is
  // written as a line break (CR LF) of its own, and the line it starts follows the same rule, so
  // that no byte sequence of the message can pass for the end of the data.
  void WriteDataLine(const std::string& line);
  // Every line of `lines` with WriteDataLine.
  void WriteDataLines(const TStringList& lines);

 private:
  // Passes the writer's steps on as status and work events of this client.
  class WriterEvents : public TIdMessageWriterEvents {
   public:
    explicit WriterEvents(TIdMessageClient& client) : client_(client) {}
    void WriterStatus(const std::string& text) override;
    void BodyBegins() override;
    void BodyEnds() override;

   private:
    TIdMessageClient& client_;
  };

  // Every writing operation writes with the writer of the message under way, into its data
  // stream. An operation called on its own makes them for the time it runs: a writer over a data
  // filter over a TIdTCPStream on this connection, flushed when the operation is done. When it
  // fails, what it made before the failure is flushed too (lines once written stay written) and
  // the failure passes on; should that flush fail as well, the connection's failure is the one
  // that passes on.
  template <class Write>
  void WithWriter(Write&& write);
  // Runs `write` with a writer over `data` as the writer of the message under way.
  template <class Write>
  void WriteInto(TIdDataStream& data, Write&& write);

  WriterEvents events_{*this};
  TIdDataStream* data_ = nullptr;       // the data stream of the message under way; not owned
  TIdMessageWriter* writer_ = nullptr;  // its writer; not owned
  bool eightBitMime_ = false;
};
