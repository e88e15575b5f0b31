#pragma once
// The message writer: writes a TIdMessage into any byte stream as the text of an Internet message,
// the exact bytes that travel: the header block, the empty line, and the body with its MIME
// structure, text parts and attachments (read from their files and encoded on the way). Every line
// ends in CR LF: a CR or LF inside a stored line starts a line of its own (see TIdCRLFStream), so
// the text is a valid message wherever it is kept (a memory stream, a file, a counter). No
// transport is known here: lines that begin with "." stay as they are and nothing ends the text.
// A mail transaction writes it through the data filter (TIdDataStream), which makes it transparent
// and ends it with ".". The writer opens no connection and makes no network component.
//
// A writer lives for one message (or one step of one) on the caller's stack; it keeps the line
// state of what it has written into its destination and nothing else.

#include <string>

#include "message/IdMessageText.h"
#include "platform/Streams.h"
#include "platform/StringList.h"
#include "writer/IdCRLFStream.h"

class TIdAttachment;
class TIdMessage;
class TIdMessageParts;
class TIdText;

// What the writer tells while it writes. The message client turns it into its status and work
// events; a writer without events tells nobody.
class TIdMessageWriterEvents {
 public:
  virtual ~TIdMessageWriterEvents() = default;
  // A step begins: "Encoding text" before a text is written, "Encoding attachment" before each
  // attachment.
  virtual void WriterStatus(const std::string& text) = 0;
  // The body begins; BodyEnds follows when it ends, also on failure.
  virtual void BodyBegins() = 0;
  virtual void BodyEnds() = 0;
};

class TIdMessageWriter {
 public:
  explicit TIdMessageWriter(TStream& destination);
  ~TIdMessageWriter() = default;
  TIdMessageWriter(const TIdMessageWriter&) = delete;
  TIdMessageWriter& operator=(const TIdMessageWriter&) = delete;

  // Whether the receiving side takes 8-bit message data (an SMTP server that offered 8BITMIME):
  // text with 8-bit bytes then goes as 8bit, else as quoted-printable or base64. Off by default.
  bool EightBitMime() const { return eightBitMime_; }
  void SetEightBitMime(bool value) { eightBitMime_ = value; }
  // The name of the machine that writes the message, for a Message-ID the writer makes up (see
  // NewMessageId); empty: "localhost". The SMTP session gives this machine's host name.
  const std::string& HostName() const { return hostName_; }
  void SetHostName(std::string value) { hostName_ = std::move(value); }
  // Told of the steps as they go; not owned; none by default.
  void SetEvents(TIdMessageWriterEvents* events) { events_ = events; }

  // The whole message: header block, empty line, body. With headersOnly the body is left out.
  // Under NoEncode the stored header lines and the Body lines, as they are.
  void WriteMessage(TIdMessage& message, bool headersOnly = false);
  // The header lines that BuildHeaders makes for the message.
  void WriteHeaderBlock(TIdMessage& message);
  // Everything after the empty line that ends the header block. Relies on the part counts that
  // WriteHeaderBlock brought up to date.
  void WriteMessageBody(TIdMessage& message);
  // The Body lines.
  void WriteBodyLines(TIdMessage& message);
  void WriteTextEntity(TIdText& text);
  void WriteAttachmentEntity(TIdMessage& message, TIdAttachment& attachment,
                             const std::string& boundary);

  // One line with CR LF; a CR or LF inside it is a line break of its own.
  void WriteLine(const std::string& line);
  void WriteLines(const TStringList& lines);

 private:
  void Status(const char* text);

  // The steps of WriteMessageBody, by what the message holds.
  void WriteBodyContent(TIdMessage& message);
  void WritePlainBody(TIdMessage& message);
  void WriteTextOnlyBody(TIdMessageParts& parts);
  void WriteBodyWithAttachments(TIdMessage& message);
  // The text before the first attachment: the MIME preamble and the first boundary line, or in
  // UU mode the Body; then the text parts in an alternative block, or the Body as a plain part.
  void WriteLeadingText(TIdMessage& message, const std::string& boundary);
  // Every text part of `parts` in order, each after a boundary line of `boundary` (and followed by
  // an empty line when asked), then the closing boundary line.
  void WriteTextParts(TIdMessageParts& parts, const std::string& boundary, bool emptyLineAfterEach);
  // The header lines of an attachment's MIME entity, after the empty line and its boundary line.
  // A file name of printable ASCII is written as it is; any other as encoded words in "name" and
  // as the RFC 2231 "filename*" parameter (continued over several lines when long).
  void WriteAttachmentHeaders(TIdMessage& message, TIdAttachment& attachment,
                              const std::string& boundary);
  // The lines of a quoted-printable text part, each encoded on its own.
  void WriteQuotedPrintableLines(const TStringList& lines);
  // `lines` in the form and transfer encoding that `plan` gives them.
  void WritePlannedText(const TStringList& lines, const TIdTextPlan& plan);

  TIdCRLFStream out_;
  bool eightBitMime_ = false;
  std::string hostName_;
  TIdMessageWriterEvents* events_ = nullptr;
};
