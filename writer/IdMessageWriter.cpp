#include "writer/IdMessageWriter.h"

#include <memory>
#include <vector>

#include "coder/IdCoderQuotedPrintable.h"
#include "coder/IdMessageCoder.h"
#include "message/IdCoderHeader.h"
#include "message/IdGlobal.h"
#include "message/IdHeaderList.h"
#include "message/IdMessage.h"
#include "platform/Text.h"

namespace {

const char* const Preamble = "This is a multi-part message in MIME format";

// A file name inside a quoted parameter value: a double quote or backslash gets a backslash before
// it, so that the name can never end the value early.
std::string QuotedFileName(const std::string& name) {
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

bool IsPrintableAscii(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 32 || c > 126) return false;
  }
  return true;
}

// The message that a part belongs to, if any.
const TIdMessage* OwnerMessage(const TIdMessagePart& part) {
  const auto* parts = dynamic_cast<const TIdMessageParts*>(part.Collection());
  return parts != nullptr ? dynamic_cast<const TIdMessage*>(parts->Owner()) : nullptr;
}

// The lines of the RFC 2231 "filename*" parameter of `name`: "filename*=<charset>''<value>" when
// it fits one line, else "filename*0*=<charset>''...", "filename*1*=..." and so on, each line
// but the last ended by ";". Bytes other than letters, digits and !#$&+-.^_`|~ are written
// "%XX"; a line never cuts one.
TStringList ExtendedFileNameLines(const std::string& name, const std::string& charset) {
  constexpr size_t kPiece = 60;  // characters of the value on one line
  const std::string kSafe = "!#$&+-.^_`|~";
  std::vector<std::string> pieces(1);
  for (unsigned char c : name) {
    std::string encoded;
    if ((c >= '0' && c <= '9') ||
        (AsciiUpper(static_cast<char>(c)) >= 'A' && AsciiUpper(static_cast<char>(c)) <= 'Z') ||
        kSafe.find(static_cast<char>(c)) != std::string::npos) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      AppendHexByte(encoded, c);
    }
    if (pieces.back().size() + encoded.size() > kPiece) pieces.emplace_back();
    pieces.back() += encoded;
  }
  TStringList lines;
  const std::string lead = "        filename*";
  if (pieces.size() == 1) {
    lines.Add(lead + "=" + charset + "''" + pieces[0]);
    return lines;
  }
  for (size_t i = 0; i < pieces.size(); ++i) {
    std::string line = lead + std::to_string(i) + "*=" + (i == 0 ? charset + "''" : "") + pieces[i];
    if (i + 1 < pieces.size()) line += ';';
    lines.Add(std::move(line));
  }
  return lines;
}

// A stream that writes what it is given into `dest` in quoted-printable, one line at a time: the
// uuencoded lines of a message whose text is quoted-printable.
class QuotedPrintableLineStream : public TStream {
 public:
  explicit QuotedPrintableLineStream(TStream& dest) : dest_(dest) {}

  int64_t Read(void* /*buffer*/, int64_t /*count*/) override { return 0; }
  int64_t Seek(int64_t /*offset*/, TSeekOrigin /*origin*/) override { return -1; }
  int64_t Write(const void* buffer, int64_t count) override {
    if (count <= 0) return 0;
    line_.append(static_cast<const char*>(buffer), static_cast<size_t>(count));
    size_t start = 0;
    for (size_t end = line_.find('\n'); end != std::string::npos; end = line_.find('\n', start)) {
      Encode(line_.substr(start, end + 1 - start));
      start = end + 1;
    }
    line_.erase(0, start);
    return count;
  }
  // Writes what is left of a last line without a line end.
  void Finish() {
    if (!line_.empty()) Encode(line_);
    line_.clear();
  }

 private:
  void Encode(const std::string& text) {
    const std::string encoded = TIdEncoder::EncodeTextOnce<TIdEncoderQuotedPrintable>(text);
    dest_.Write(encoded.data(), static_cast<int64_t>(encoded.size()));
  }

  TStream& dest_;
  std::string line_;
};

}  // namespace

TIdMessageWriter::TIdMessageWriter(TStream& destination) : out_(destination) {}

void TIdMessageWriter::Status(const char* text) {
  if (events_ != nullptr) events_->WriterStatus(text);
}

void TIdMessageWriter::WriteLine(const std::string& line) { out_.WriteLine(line); }

void TIdMessageWriter::WriteLines(const TStringList& lines) {
  for (const std::string& line : lines) out_.WriteLine(line);
}

void TIdMessageWriter::WriteMessage(TIdMessage& message, bool headersOnly) {
  if (message.NoEncode()) {
    WriteLines(message.HeaderLines());
    WriteLine(std::string());
    if (!headersOnly) WriteLines(message.Body());
    return;
  }
  WriteHeaderBlock(message);
  WriteLine(std::string());
  if (!headersOnly) WriteMessageBody(message);
}

void TIdMessageWriter::WriteHeaderBlock(TIdMessage& message) {
  WriteLines(*BuildHeaders(message, eightBitMime_, hostName_));
}

void TIdMessageWriter::WriteBodyLines(TIdMessage& message) { WriteLines(message.Body()); }

void TIdMessageWriter::WriteMessageBody(TIdMessage& message) {
  if (events_ != nullptr) events_->BodyBegins();
  try {
    WriteBodyContent(message);
  } catch (...) {
    if (events_ != nullptr) events_->BodyEnds();
    throw;
  }
  if (events_ != nullptr) events_->BodyEnds();
}

void TIdMessageWriter::WriteBodyContent(TIdMessage& message) {
  TIdMessageParts& parts = message.Parts();
  if (parts.AttachmentTotal() > 0) {
    WriteBodyWithAttachments(message);
  } else if (parts.TextPartTotal() > 0) {
    WriteTextOnlyBody(parts);
  } else {
    WritePlainBody(message);
  }
}

void TIdMessageWriter::WritePlainBody(TIdMessage& message) {
  Status("Encoding text");
  const TIdTextPlan plan = SingleBodyPlan(message, eightBitMime_);
  if (plan.Declared()) {
    WritePlannedText(message.Body(), plan);
  } else if (SystemLocaleCharset() == lcISO2022JP) {
    for (const std::string& line : message.Body()) WriteLine(ConvertToIso2022Jp(line));
  } else {
    WriteBodyLines(message);
  }
}

void TIdMessageWriter::WriteTextOnlyBody(TIdMessageParts& parts) {
  // Text parts only (one or more): the multipart/alternative body that the header announces.
  WriteLine(Preamble);
  WriteLine(std::string());
  WriteTextParts(parts, MixedBoundary, false);
}

void TIdMessageWriter::WriteBodyWithAttachments(TIdMessage& message) {
  TIdMessageParts& parts = message.Parts();
  const std::string boundary = parts.RelatedPartTotal() > 0 ? RelatedBoundary : MixedBoundary;
  WriteLeadingText(message, boundary);
  for (int i = 0; i < parts.Count(); ++i) {
    auto* attachment = dynamic_cast<TIdAttachment*>(parts.Items(i));
    if (attachment == nullptr) continue;
    Status("Encoding attachment");
    WriteAttachmentEntity(message, *attachment, boundary);
  }
  if (message.Encoding() == meMIME) WriteLine("--" + boundary + "--");
}

void TIdMessageWriter::WriteLeadingText(TIdMessage& message, const std::string& boundary) {
  const bool mime = message.Encoding() == meMIME;
  if (mime) {
    WriteLine(Preamble);
    WriteLine(std::string());
    WriteLine("--" + boundary);
  } else {
    const TIdTextPlan plan = SingleBodyPlan(message, eightBitMime_);
    if (plan.Declared()) {
      WritePlannedText(message.Body(), plan);
    } else {
      WriteBodyLines(message);
    }
    WriteLine(std::string());
  }
  if (message.Parts().TextPartTotal() >= 1) {
    // (UU mode never gets here: the header generation refuses text parts there.)
    WriteLine("Content-Type: multipart/alternative; ");
    WriteLine(std::string("        boundary=\"") + AlternativeBoundary + "\"");
    WriteLine(std::string());
    WriteTextParts(message.Parts(), AlternativeBoundary, true);
  } else if (mime) {
    const TIdTextPlan plan = PlanBodyText(message, eightBitMime_);
    if (plan.Declared()) {
      WriteLine("Content-Type: " + plan.ContentTypeValue());
      WriteLine("Content-Transfer-Encoding: " + plan.TransferName());
      WriteLine(std::string());
      WritePlannedText(message.Body(), plan);
    } else {
      WriteLine("Content-Type: text/plain");
      WriteLine("Content-Transfer-Encoding: 7bit");
      WriteLine(std::string());
      WriteBodyLines(message);
    }
  }
}

void TIdMessageWriter::WriteTextParts(TIdMessageParts& parts, const std::string& boundary,
                                      bool emptyLineAfterEach) {
  for (int i = 0; i < parts.Count(); ++i) {
    auto* text = dynamic_cast<TIdText*>(parts.Items(i));
    if (text == nullptr) continue;
    WriteLine("--" + boundary);
    Status("Encoding text");
    WriteTextEntity(*text);
    if (emptyLineAfterEach) WriteLine(std::string());
  }
  WriteLine("--" + boundary + "--");
}

void TIdMessageWriter::WriteAttachmentEntity(TIdMessage& message, TIdAttachment& attachment,
                                             const std::string& boundary) {
  if (message.Encoding() == meMIME) WriteAttachmentHeaders(message, attachment, boundary);
  if (message.Encoding() == meUU &&
      SingleBodyPlan(message, eightBitMime_).transfer == ttQuotedPrintable) {
    // The uuencoded lines are part of a quoted-printable text.
    QuotedPrintableLineStream lines(out_);
    attachment.StreamEncodedContent(lines);
    lines.Finish();
  } else {
    attachment.StreamEncodedContent(out_);
  }
  WriteLine(std::string());
}

void TIdMessageWriter::WriteAttachmentHeaders(TIdMessage& message, TIdAttachment& attachment,
                                              const std::string& boundary) {
  WriteLine(std::string());
  WriteLine("--" + boundary);
  if (attachment.ContentTransfer().empty()) attachment.SetContentTransfer("base64");
  if (attachment.Disposition().empty()) attachment.SetDisposition("attachment");
  if (attachment.ContentTransfer() == "base64" && attachment.ContentType().empty()) {
    attachment.SetContentType("application/octet-stream");
  }
  const std::string& bare = attachment.BareFileName();
  if (IsPrintableAscii(bare)) {
    const std::string name = QuotedFileName(bare);
    WriteLine("Content-Type: " + attachment.ContentType() + ";");
    WriteLine("        name=" + name);
    WriteLine("Content-Transfer-Encoding: " + attachment.ContentTransfer());
    WriteLine("Content-Disposition: " + attachment.Disposition() + ";");
    WriteLine("        filename=" + name);
  } else {
    // Older readers know the name by the encoded words of "name"; the others by the RFC 2231
    // parameter of the disposition, in the code page's charset.
    TTransfer transfer = bit8;
    char letter = 'B';
    std::string label;
    MessageHeaderCharset(message, transfer, letter, label);
    message.AdjustHeaderCharset(transfer, letter, label);
    std::string words = EncodeHeaderWords(bare, "\"\\", letter, transfer, label, 14);
    if (words.find('"') != std::string::npos || words.find('\\') != std::string::npos) {
      words = QuotedFileName(words).substr(1, std::string::npos);
      words.pop_back();
    }
    WriteLine("Content-Type: " + attachment.ContentType() + ";");
    WriteLine("        name=\"" + words + "\"");
    WriteLine("Content-Transfer-Encoding: " + attachment.ContentTransfer());
    WriteLine("Content-Disposition: " + attachment.Disposition() + ";");
    WriteLines(ExtendedFileNameLines(bare, FileNameCharset(message)));
  }
  for (const std::string& line : attachment.ExtraHeaders()) WriteLine(line);
  WriteLine(std::string());
}

void TIdMessageWriter::WriteTextEntity(TIdText& text) {
  if (text.ContentType().empty()) text.SetContentType("text/plain");
  if (text.ContentTransfer().empty()) text.SetContentTransfer("quoted-printable");
  // Text with 8-bit bytes is labelled with its charset unless its type names one already; on
  // Japanese systems it travels as ISO-2022-JP, the charset it is labelled with.
  const TIdMessage* message = OwnerMessage(text);
  TIdTextPlan plan = message != nullptr ? PlanMessageText(*message, text.TextLines(), false)
                                        : PlanText(text.TextLines(), false);
  const bool eightBit = plan.Declared() && plan.charset != "us-ascii";
  if (!eightBit) plan = TIdTextPlan();
  const std::string type = AsciiLowerCase(text.ContentType());
  if (eightBit && type.compare(0, 5, "text/") == 0 && type.find("charset=") == std::string::npos) {
    text.SetContentType(text.ContentType() + "; charset=" + plan.charset);
  }
  WriteLine("Content-Type: " + text.ContentType());
  WriteLine("Content-Transfer-Encoding: " + text.ContentTransfer());
  WriteLines(text.ExtraHeaders());
  WriteLine(std::string());
  const TStringList lines = PlannedLines(text.TextLines(), plan);
  if (SameTextAscii(text.ContentTransfer(), "quoted-printable")) {
    WriteQuotedPrintableLines(lines);
  } else {
    WriteLines(lines);
  }
  WriteLine(std::string());
}

void TIdMessageWriter::WriteQuotedPrintableLines(const TStringList& lines) {
  for (const std::string& line : lines) {
    // A line that begins with "." is laid out with room for the "." that a mail transaction puts
    // in front of it (encoded with that "." doubled, which is then taken off again): its soft
    // breaks fall where they have always fallen, and the line stays within the encoder's width
    // on the way to a server too. The lines that soft breaks start get no room.
    const bool leadingDot = !line.empty() && line[0] == '.';
    const std::string source = (leadingDot ? "." : "") + line + "\r\n";
    const std::string encoded = TIdEncoder::EncodeTextOnce<TIdEncoderQuotedPrintable>(source);
    const size_t skip = leadingDot ? 1 : 0;  // the encoded text begins with "..": one goes
    out_.WriteBuffer(encoded.data() + skip, static_cast<int64_t>(encoded.size() - skip));
  }
}

void TIdMessageWriter::WritePlannedText(const TStringList& lines, const TIdTextPlan& plan) {
  switch (plan.transfer) {
    case ttQuotedPrintable: {
      // Each line on its own.
      QuotedPrintableLineStream encoded(out_);
      for (const std::string& line : PlannedLines(lines, plan)) {
        encoded.Write(line.data(), static_cast<int64_t>(line.size()));
        encoded.Write("\r\n", 2);
      }
      encoded.Finish();
      break;
    }
    case ttBase64: WriteLines(Base64TextLines(PlannedLines(lines, plan))); break;
    case ttUnchanged:
    case tt7Bit:
    case tt8Bit: WriteLines(PlannedLines(lines, plan)); break;
  }
}
