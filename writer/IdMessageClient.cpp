#include "writer/IdMessageClient.h"

#include <cstring>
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

// ---------------------------------------------------------------------------------------------
// TIdTCPStream

TIdTCPStream::TIdTCPStream(TIdMessageClient& connection) : connection_(connection) {}

TIdTCPStream::~TIdTCPStream() = default;

int64_t TIdTCPStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  connection_.ReadBytesExact(buffer, static_cast<int>(count));
  return count;
}

int64_t TIdTCPStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const auto size = static_cast<size_t>(count);
  const int sendBufferSize = connection_.SendBufferSize();
  const size_t limit = sendBufferSize > 0 ? static_cast<size_t>(sendBufferSize) : 1;
  // What was collected before goes out alone when these bytes would take it past the limit.
  if (!pending_.empty() && pending_.size() + size > limit) Flush();
  pending_.append(static_cast<const char*>(buffer), size);
  if (pending_.size() >= limit) Flush();
  return count;
}

int64_t TIdTCPStream::Seek(int64_t /*offset*/, TSeekOrigin /*origin*/) { return -1; }

void TIdTCPStream::Flush() {
  if (pending_.empty()) return;
  sending_.swap(pending_);
  pending_.clear();
  connection_.WriteBytes(sending_.data(), static_cast<int>(sending_.size()));
}

// ---------------------------------------------------------------------------------------------
// TIdMessageClient

TIdMessageClient::TIdMessageClient(TComponent* owner) : TIdTCPClient(owner) {}

TIdMessageClient::~TIdMessageClient() = default;

template <class Write>
void TIdMessageClient::WriteInto(TIdDataStream& data, Write&& write) {
  TIdDataStream* const outer = data_;
  data_ = &data;
  try {
    write(data);
  } catch (...) {
    data_ = outer;
    throw;
  }
  data_ = outer;
}

template <class Write>
void TIdMessageClient::WithData(Write&& write) {
  if (data_ != nullptr) {
    write(*data_);
    return;
  }
  TIdTCPStream connection(*this);
  TIdDataStream data(connection);
  try {
    WriteInto(data, write);
  } catch (...) {
    connection.Flush();
    throw;
  }
  connection.Flush();
}

// The message text is one write phase: its work events report the bytes as they go to the
// connection, and the phase ends before the line "." is written, so that a host that stops the
// connection while the phase runs knows the server cannot have received the end of the message.
void TIdMessageClient::WriteMessageData(TIdMessage& message) {
  WithData([&](TIdDataStream& data) {
    StartWork(wmWrite, 0);
    try {
      WriteMessage(message, false);
    } catch (...) {
      FinishWork(wmWrite);
      throw;
    }
    FinishWork(wmWrite);
    data.Finish();
  });
}

void TIdMessageClient::WriteMessageData(TIdMessage& message, TStream& destination) {
  TIdDataStream data(destination);
  WriteInto(data, [&](TIdDataStream&) {
    WriteMessage(message, false);
    data.Finish();
  });
}

void TIdMessageClient::WriteDataLine(const std::string& line) {
  WithData([&](TIdDataStream& data) { data.WriteLine(line); });
}

void TIdMessageClient::WriteDataLines(const TStringList& lines) {
  WithData([&](TIdDataStream& data) {
    for (const std::string& line : lines) data.WriteLine(line);
  });
}

void TIdMessageClient::WriteMessage(TIdMessage& message, bool headersOnly) {
  WithData([&](TIdDataStream& data) {
    if (message.NoEncode()) {
      WriteDataLines(message.HeaderLines());
      data.WriteLine(std::string());
      if (!headersOnly) WriteDataLines(message.Body());
      return;
    }
    WriteHeaderBlock(message);
    data.WriteLine(std::string());
    if (!headersOnly) WriteMessageBody(message);
  });
}

void TIdMessageClient::WriteHeaderBlock(TIdMessage& message) {
  std::unique_ptr<TIdHeaderList> headers = BuildHeaders(message, eightBitMime_);
  // Built lines never begin with "."; stored and extra lines that do are stuffed like body lines.
  WriteDataLines(*headers);
}

void TIdMessageClient::WriteBodyLines(TIdMessage& message) { WriteDataLines(message.Body()); }

void TIdMessageClient::WriteMessageBody(TIdMessage& message) {
  WithData([&](TIdDataStream&) {
    // FinishWork follows when the body ends, also on failure.
    StartWork(wmWrite, 0);
    try {
      WriteBodyContent(message);
    } catch (...) {
      FinishWork(wmWrite);
      throw;
    }
    FinishWork(wmWrite);
  });
}

void TIdMessageClient::WriteBodyContent(TIdMessage& message) {
  TIdMessageParts& parts = message.Parts();
  if (parts.AttachmentTotal() > 0) {
    WriteBodyWithAttachments(message);
  } else if (parts.TextPartTotal() > 0) {
    WriteTextOnlyBody(parts);
  } else {
    WritePlainBody(message);
  }
}

void TIdMessageClient::WritePlainBody(TIdMessage& message) {
  ReportStatus(hsStatusText, "Encoding text");
  const TIdTextPlan plan = SingleBodyPlan(message, eightBitMime_);
  if (plan.Declared()) {
    WritePlannedText(message.Body(), plan);
  } else if (SystemLocaleCharset() == lcISO2022JP) {
    for (const std::string& line : message.Body()) WriteDataLine(ConvertToIso2022Jp(line));
  } else {
    WriteBodyLines(message);
  }
}

void TIdMessageClient::WriteTextOnlyBody(TIdMessageParts& parts) {
  // Text parts only (one or more): the multipart/alternative body that the header announces.
  WriteDataLine(Preamble);
  WriteDataLine(std::string());
  WriteTextParts(parts, MixedBoundary, false);
}

void TIdMessageClient::WriteBodyWithAttachments(TIdMessage& message) {
  TIdMessageParts& parts = message.Parts();
  const std::string boundary = parts.RelatedPartTotal() > 0 ? RelatedBoundary : MixedBoundary;
  WriteLeadingText(message, boundary);
  for (int i = 0; i < parts.Count(); ++i) {
    auto* attachment = dynamic_cast<TIdAttachment*>(parts.Items(i));
    if (attachment == nullptr) continue;
    ReportStatus(hsStatusText, "Encoding attachment");
    WriteAttachmentEntity(message, *attachment, boundary);
  }
  if (message.Encoding() == meMIME) WriteDataLine("--" + boundary + "--");
}

void TIdMessageClient::WriteLeadingText(TIdMessage& message, const std::string& boundary) {
  const bool mime = message.Encoding() == meMIME;
  if (mime) {
    WriteDataLine(Preamble);
    WriteDataLine(std::string());
    WriteDataLine("--" + boundary);
  } else {
    const TIdTextPlan plan = SingleBodyPlan(message, eightBitMime_);
    if (plan.Declared()) {
      WritePlannedText(message.Body(), plan);
    } else {
      WriteBodyLines(message);
    }
    WriteDataLine(std::string());
  }
  if (message.Parts().TextPartTotal() >= 1) {
    // (UU mode never gets here: the header generation refuses text parts there.)
    WriteDataLine("Content-Type: multipart/alternative; ");
    WriteDataLine(std::string("        boundary=\"") + AlternativeBoundary + "\"");
    WriteDataLine(std::string());
    WriteTextParts(message.Parts(), AlternativeBoundary, true);
  } else if (mime) {
    const TIdTextPlan plan = PlanBodyText(message, eightBitMime_);
    if (plan.Declared()) {
      WriteDataLine("Content-Type: " + plan.ContentTypeValue());
      WriteDataLine("Content-Transfer-Encoding: " + plan.TransferName());
      WriteDataLine(std::string());
      WritePlannedText(message.Body(), plan);
    } else {
      WriteDataLine("Content-Type: text/plain");
      WriteDataLine("Content-Transfer-Encoding: 7bit");
      WriteDataLine(std::string());
      WriteBodyLines(message);
    }
  }
}

void TIdMessageClient::WriteTextParts(TIdMessageParts& parts, const std::string& boundary,
                                      bool emptyLineAfterEach) {
  for (int i = 0; i < parts.Count(); ++i) {
    auto* text = dynamic_cast<TIdText*>(parts.Items(i));
    if (text == nullptr) continue;
    WriteDataLine("--" + boundary);
    ReportStatus(hsStatusText, "Encoding text");
    WriteTextEntity(*text);
    if (emptyLineAfterEach) WriteDataLine(std::string());
  }
  WriteDataLine("--" + boundary + "--");
}

void TIdMessageClient::WriteAttachmentEntity(TIdMessage& message, TIdAttachment& attachment,
                                             const std::string& boundary) {
  WithData([&](TIdDataStream& data) {
    if (message.Encoding() == meMIME) WriteAttachmentHeaders(message, attachment, boundary);
    if (message.Encoding() == meUU &&
        SingleBodyPlan(message, eightBitMime_).transfer == ttQuotedPrintable) {
      // The uuencoded lines are part of a quoted-printable text.
      QuotedPrintableLineStream lines(data);
      attachment.StreamEncodedContent(lines);
      lines.Finish();
    } else {
      attachment.StreamEncodedContent(data);
    }
    data.WriteLine(std::string());
  });
}

void TIdMessageClient::WriteAttachmentHeaders(TIdMessage& message, TIdAttachment& attachment,
                                              const std::string& boundary) {
  WriteDataLine(std::string());
  WriteDataLine("--" + boundary);
  if (attachment.ContentTransfer().empty()) attachment.SetContentTransfer("base64");
  if (attachment.Disposition().empty()) attachment.SetDisposition("attachment");
  if (attachment.ContentTransfer() == "base64" && attachment.ContentType().empty()) {
    attachment.SetContentType("application/octet-stream");
  }
  const std::string& bare = attachment.BareFileName();
  if (IsPrintableAscii(bare)) {
    const std::string name = QuotedFileName(bare);
    WriteDataLine("Content-Type: " + attachment.ContentType() + ";");
    WriteDataLine("        name=" + name);
    WriteDataLine("Content-Transfer-Encoding: " + attachment.ContentTransfer());
    WriteDataLine("Content-Disposition: " + attachment.Disposition() + ";");
    WriteDataLine("        filename=" + name);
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
    WriteDataLine("Content-Type: " + attachment.ContentType() + ";");
    WriteDataLine("        name=\"" + words + "\"");
    WriteDataLine("Content-Transfer-Encoding: " + attachment.ContentTransfer());
    WriteDataLine("Content-Disposition: " + attachment.Disposition() + ";");
    WriteDataLines(ExtendedFileNameLines(bare, FileNameCharset(message)));
  }
  for (const std::string& line : attachment.ExtraHeaders()) WriteDataLine(line);
  WriteDataLine(std::string());
}

void TIdMessageClient::WriteTextEntity(TIdText& text) {
  WithData([&](TIdDataStream& data) {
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
    if (eightBit && type.compare(0, 5, "text/") == 0 &&
        type.find("charset=") == std::string::npos) {
      text.SetContentType(text.ContentType() + "; charset=" + plan.charset);
    }
    data.WriteLine("Content-Type: " + text.ContentType());
    data.WriteLine("Content-Transfer-Encoding: " + text.ContentTransfer());
    for (const std::string& line : text.ExtraHeaders()) data.WriteLine(line);
    data.WriteLine(std::string());
    const TStringList lines = PlannedLines(text.TextLines(), plan);
    if (SameTextAscii(text.ContentTransfer(), "quoted-printable")) {
      WriteQuotedPrintableLines(lines, data);
    } else {
      for (const std::string& line : lines) data.WriteLine(line);
    }
    data.WriteLine(std::string());
  });
}

void TIdMessageClient::WriteQuotedPrintableLines(const TStringList& lines, TIdDataStream& data) {
  for (const std::string& line : lines) {
    // The stored line's own leading "." is doubled before encoding; the lines that soft breaks
    // start are handled after it.
    std::string source = line;
    if (!source.empty() && source[0] == '.') source.insert(0, 1, '.');
    source += "\r\n";
    const std::string encoded = TIdEncoder::EncodeTextOnce<TIdEncoderQuotedPrintable>(source);
    data.WritePrestuffed(encoded.data(), static_cast<int64_t>(encoded.size()));
  }
}

void TIdMessageClient::WritePlannedText(const TStringList& lines, const TIdTextPlan& plan) {
  WithData([&](TIdDataStream& data) {
    switch (plan.transfer) {
      case ttQuotedPrintable: {
        // Each line on its own; the data filter doubles a leading "." of every line it makes.
        QuotedPrintableLineStream encoded(data);
        for (const std::string& line : PlannedLines(lines, plan)) {
          encoded.Write(line.data(), static_cast<int64_t>(line.size()));
          encoded.Write("\r\n", 2);
        }
        encoded.Finish();
        break;
      }
      case ttBase64: WriteDataLines(Base64TextLines(PlannedLines(lines, plan))); break;
      case ttUnchanged:
      case tt7Bit:
      case tt8Bit: WriteDataLines(PlannedLines(lines, plan)); break;
    }
  });
}
