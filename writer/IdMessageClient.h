#pragma once
// The client connection that writes a whole message onto itself: the header block, the empty line
// and the body with its MIME structure, text parts and attachments. Every line that begins with
// "." is written with one more "." in front of it, so that the message stays transparent for the
// "." that ends an SMTP mail transaction. Lines the header generation builds never begin with ".";
// stored and extra header lines written as they stand may, and get the same rule.

#include <cstdint>
#include <string>

#include "net/IdTCPClient.h"
#include "platform/Streams.h"
#include "platform/StringList.h"

class TIdAttachment;
class TIdMessage;
class TIdMessageClient;
class TIdMessageParts;
class TIdText;

// Where the bytes written so far end: inside a line, at the start of a line, or right after a
// CR (a line start, unless the next byte is the LF that completes a CR LF).
enum TIdLineState { lsMidLine, lsLineStart, lsAfterCR };

// A byte stream over a message client's connection: a write is a write on the connection, with
// the leading-dot rule applied at every line start; a read takes exactly that many bytes from the
// connection; seeking answers -1, so size and position mean nothing.
class TIdTCPStream : public TStream {
 public:
  // Inside a writing operation of the message client (an attachment being written) the writes
  // join its collected lines and go out with them; otherwise each write goes out at once.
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
  TIdLineState lineState_ = lsLineStart;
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

  void WriteTextEntity(TIdText& text);
  void WriteAttachmentEntity(TIdMessage& message, TIdAttachment& attachment,
                             const std::string& boundary);

 protected:
  // One line of the message, under the leading-dot rule, with CR LF. A CR or LF inside the line is
  // written as a line break (CR LF) of its own, and the line it starts follows the same rule, so
  // that no byte sequence of the message can pass for the end of the data.
  void WriteDataLine(const std::string& line);
  // Every line of `lines` with WriteDataLine.
  void WriteDataLines(const TStringList& lines);

 private:
  friend class TIdTCPStream;

  // Every text part of `parts` in order, each after a boundary line of `boundary` (and followed by
  // an empty line when asked), then the closing boundary line.
  void WriteTextParts(TIdMessageParts& parts, const std::string& boundary, bool emptyLineAfterEach);
  // Hands the lines collected so far to the connection.
  void FlushData();

  // Collects message bytes with the leading-dot rule applied at each line start (at the first byte
  // only when `state` is a line start and `stuffFirst`); answers the state after them. Whole
  // lines are handed to the connection several at a time, at most SendBufferSize bytes in one
  // write (a longer line alone): the bytes on the wire are those of one write per line.
  TIdLineState CollectData(const char* data, size_t count, TIdLineState state, bool stuffFirst);

  // Marks an operation that writes data lines: when the outermost one ends, the collected lines
  // go out; on failure, what was made before the failure goes out.
  class DataScope {
   public:
    explicit DataScope(TIdMessageClient& client) : client_(client) { ++client_.dataDepth_; }
    ~DataScope();
    DataScope(const DataScope&) = delete;
    DataScope& operator=(const DataScope&) = delete;
    void Done();

   private:
    TIdMessageClient& client_;
    bool done_ = false;
  };

  std::string pending_;
  int dataDepth_ = 0;
};
