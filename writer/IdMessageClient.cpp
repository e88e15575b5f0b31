#include "writer/IdMessageClient.h"

#include <cstring>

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
  std::unique_ptr<TIdHeaderList> headers = BuildHeaders(message);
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
  if (SystemLocaleCharset() == lcISO2022JP) {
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
    WriteBodyLines(message);
    WriteDataLine(std::string());
  }
  if (message.Parts().TextPartTotal() >= 1) {
    // (UU mode never gets here: the header generation refuses text parts there.)
    WriteDataLine("Content-Type: multipart/alternative; ");
    WriteDataLine(std::string("        boundary=\"") + AlternativeBoundary + "\"");
    WriteDataLine(std::string());
    WriteTextParts(message.Parts(), AlternativeBoundary, true);
  } else if (mime) {
    WriteDataLine("Content-Type: text/plain");
    WriteDataLine("Content-Transfer-Encoding: 7bit");
    WriteDataLine(std::string());
    WriteBodyLines(message);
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
    if (message.Encoding() == meMIME) WriteAttachmentHeaders(attachment, boundary);
    attachment.StreamEncodedContent(data);
    data.WriteLine(std::string());
  });
}

void TIdMessageClient::WriteAttachmentHeaders(TIdAttachment& attachment,
                                              const std::string& boundary) {
  WriteDataLine(std::string());
  WriteDataLine("--" + boundary);
  if (attachment.ContentTransfer().empty()) attachment.SetContentTransfer("base64");
  if (attachment.Disposition().empty()) attachment.SetDisposition("attachment");
  if (attachment.ContentTransfer() == "base64" && attachment.ContentType().empty()) {
    attachment.SetContentType("application/octet-stream");
  }
  const std::string name = QuotedFileName(attachment.BareFileName());
  WriteDataLine("Content-Type: " + attachment.ContentType() + ";");
  WriteDataLine("        name=" + name);
  WriteDataLine("Content-Transfer-Encoding: " + attachment.ContentTransfer());
  WriteDataLine("Content-Disposition: " + attachment.Disposition() + ";");
  WriteDataLine("        filename=" + name);
  for (const std::string& line : attachment.ExtraHeaders()) WriteDataLine(line);
  WriteDataLine(std::string());
}

void TIdMessageClient::WriteTextEntity(TIdText& text) {
  WithData([&](TIdDataStream& data) {
    if (text.ContentType().empty()) text.SetContentType("text/plain");
    if (text.ContentTransfer().empty()) text.SetContentTransfer("quoted-printable");
    data.WriteLine("Content-Type: " + text.ContentType());
    data.WriteLine("Content-Transfer-Encoding: " + text.ContentTransfer());
    for (const std::string& line : text.ExtraHeaders()) data.WriteLine(line);
    data.WriteLine(std::string());
    if (SameTextAscii(text.ContentTransfer(), "quoted-printable")) {
      WriteQuotedPrintableLines(text, data);
    } else {
      for (const std::string& line : text.TextLines()) data.WriteLine(line);
    }
    data.WriteLine(std::string());
  });
}

void TIdMessageClient::WriteQuotedPrintableLines(TIdText& text, TIdDataStream& data) {
  for (const std::string& line : text.TextLines()) {
    // The stored line's own leading "." is doubled before encoding; the lines that soft breaks
    // start are handled after it.
    std::string source = line;
    if (!source.empty() && source[0] == '.') source.insert(0, 1, '.');
    source += "\r\n";
    const std::string encoded = TIdEncoder::EncodeTextOnce<TIdEncoderQuotedPrintable>(source);
    data.WritePrestuffed(encoded.data(), static_cast<int64_t>(encoded.size()));
  }
}
