#include "writer/IdMessageClient.h"

#include <cstring>

#include "message/IdCoderHeader.h"
#include "message/IdGlobal.h"
#include "message/IdHeaderList.h"
#include "message/IdMessage.h"
#include "writer/IdCoderQuotedPrintable.h"
#include "writer/IdMessageCoder.h"

namespace {

const char* const Preamble = "This is a multi-part message in MIME format";

bool SameTextAscii(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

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

// Appends `count` bytes to `out`, every line break (CR LF, or a CR or LF alone) written as CR LF
// and every line that begins with "." given one more "." in front (the first byte only when
// `stuffFirst`). `state` says where the bytes before these ended; answers where these end.
TIdLineState AppendStuffed(std::string& out, const char* data, size_t count, TIdLineState state,
                           bool stuffFirst) {
  size_t i = 0;
  if (state == lsAfterCR && count > 0 && data[0] == '\n') {
    // The LF that completes a CR LF split between two writes.
    i = 1;
    state = lsLineStart;
  }
  bool stuff = state != lsMidLine && stuffFirst;
  while (i < count) {
    if (stuff && data[i] == '.') out += '.';
    // The run up to the next line break is copied as it is.
    size_t end = i;
    while (end < count && data[end] != '\r' && data[end] != '\n') ++end;
    out.append(data + i, end - i);
    if (end == count) return lsMidLine;
    out += "\r\n";
    state = lsLineStart;
    if (data[end] == '\r') {
      if (end + 1 == count) return lsAfterCR;
      if (data[end + 1] == '\n') ++end;
    }
    i = end + 1;
    stuff = true;
  }
  return state;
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
  TIdMessageClient::DataScope scope(connection_);
  lineState_ = connection_.CollectData(static_cast<const char*>(buffer), static_cast<size_t>(count),
                                       lineState_, true);
  scope.Done();
  return count;
}

int64_t TIdTCPStream::Seek(int64_t /*offset*/, TSeekOrigin /*origin*/) { return -1; }

// ---------------------------------------------------------------------------------------------
// TIdMessageClient

TIdMessageClient::TIdMessageClient(TComponent* owner) : TIdTCPClient(owner) {}

TIdMessageClient::~TIdMessageClient() = default;

TIdLineState TIdMessageClient::CollectData(const char* data, size_t count, TIdLineState state,
                                           bool stuffFirst) {
  const size_t before = pending_.size();
  const TIdLineState after = AppendStuffed(pending_, data, count, state, stuffFirst);
  const size_t limit = SendBufferSize() > 0 ? static_cast<size_t>(SendBufferSize()) : 1;
  if (pending_.size() > limit && before > 0) {
    // What was collected before goes out alone; the new bytes start the next write.
    WriteBytes(pending_.data(), static_cast<int>(before));
    pending_.erase(0, before);
  }
  if (pending_.size() >= limit) FlushData();
  return after;
}

void TIdMessageClient::WriteDataLine(const std::string& line) {
  DataScope scope(*this);  // a line written on its own goes out at once
  // A CR that ends the line is its line end.
  if (CollectData(line.data(), line.size(), lsLineStart, true) != lsAfterCR) {
    CollectData("\r\n", 2, lsMidLine, false);
  }
  scope.Done();
}

void TIdMessageClient::FlushData() {
  if (pending_.empty()) return;
  std::string out;
  out.swap(pending_);
  WriteBytes(out.data(), static_cast<int>(out.size()));
}

void TIdMessageClient::WriteDataLines(const TStringList& lines) {
  DataScope scope(*this);
  for (const std::string& line : lines) WriteDataLine(line);
  scope.Done();
}

void TIdMessageClient::WriteMessage(TIdMessage& message, bool headersOnly) {
  if (message.NoEncode()) {
    DataScope scope(*this);
    WriteDataLines(message.HeaderLines());
    WriteDataLine(std::string());
    if (!headersOnly) WriteDataLines(message.Body());
    scope.Done();
    return;
  }
  WriteHeaderBlock(message);
  WriteTextLine(std::string());
  if (!headersOnly) WriteMessageBody(message);
}

void TIdMessageClient::WriteHeaderBlock(TIdMessage& message) {
  std::unique_ptr<TIdHeaderList> headers = BuildHeaders(message);
  // Built lines never begin with "."; stored and extra lines that do are stuffed like body lines.
  WriteDataLines(*headers);
}

void TIdMessageClient::WriteBodyLines(TIdMessage& message) { WriteDataLines(message.Body()); }

void TIdMessageClient::WriteMessageBody(TIdMessage& message) {
  const bool mime = message.Encoding() == meMIME;
  const bool iso2022jp = SystemLocaleCharset() == lcISO2022JP;
  // FinishWork follows when the body ends, also on failure.
  struct WorkScope {
    TIdMessageClient& client;
    explicit WorkScope(TIdMessageClient& c) : client(c) { client.StartWork(wmWrite, 0); }
    ~WorkScope() { client.FinishWork(wmWrite); }
    WorkScope(const WorkScope&) = delete;
    WorkScope& operator=(const WorkScope&) = delete;
  } work(*this);
  DataScope scope(*this);

  TIdMessageParts& parts = message.Parts();
  const int32_t attachments = parts.AttachmentTotal();
  const int32_t texts = parts.TextPartTotal();
  const int32_t related = parts.RelatedPartTotal();

  if (attachments == 0 && texts == 0) {
    ReportStatus(hsStatusText, "Encoding text");
    if (iso2022jp) {
      for (const std::string& line : message.Body()) WriteDataLine(ConvertToIso2022Jp(line));
    } else {
      WriteBodyLines(message);
    }
  } else if (attachments == 0) {
    // Text parts only (one or more): the multipart/alternative body that the header announces.
    WriteDataLine(Preamble);
    WriteDataLine(std::string());
    WriteTextParts(parts, MixedBoundary, false);
  } else {
    const std::string boundary = related > 0 ? RelatedBoundary : MixedBoundary;
    if (mime) {
      WriteDataLine(Preamble);
      WriteDataLine(std::string());
      WriteDataLine("--" + boundary);
    } else {
      WriteBodyLines(message);
      WriteDataLine(std::string());
    }
    if (texts >= 1) {
      // (UU mode never gets here: the header generation refuses text parts there.)
      WriteDataLine("Content-Type: multipart/alternative; ");
      WriteDataLine(std::string("        boundary=\"") + AlternativeBoundary + "\"");
      WriteDataLine(std::string());
      WriteTextParts(parts, AlternativeBoundary, true);
    } else if (mime) {
      WriteDataLine("Content-Type: text/plain");
      WriteDataLine("Content-Transfer-Encoding: 7bit");
      WriteDataLine(std::string());
      WriteBodyLines(message);
    }
    for (int i = 0; i < parts.Count(); ++i) {
      auto* attachment = dynamic_cast<TIdAttachment*>(parts.Items(i));
      if (attachment == nullptr) continue;
      ReportStatus(hsStatusText, "Encoding attachment");
      WriteAttachmentEntity(message, *attachment, boundary);
    }
    if (mime) WriteDataLine("--" + boundary + "--");
  }
  scope.Done();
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
  DataScope scope(*this);
  if (message.Encoding() == meMIME) {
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
  {
    TIdTCPStream stream(*this);
    attachment.StreamEncodedContent(stream);
  }
  WriteDataLine(std::string());
  scope.Done();
}

void TIdMessageClient::WriteTextEntity(TIdText& text) {
  DataScope scope(*this);
  if (text.ContentType().empty()) text.SetContentType("text/plain");
  if (text.ContentTransfer().empty()) text.SetContentTransfer("quoted-printable");
  WriteDataLine("Content-Type: " + text.ContentType());
  WriteDataLine("Content-Transfer-Encoding: " + text.ContentTransfer());
  for (const std::string& line : text.ExtraHeaders()) WriteDataLine(line);
  WriteDataLine(std::string());
  if (SameTextAscii(text.ContentTransfer(), "quoted-printable")) {
    for (const std::string& line : text.TextLines()) {
      // The stored line's own leading "." is doubled before encoding; the lines that soft breaks
      // start are handled after it.
      std::string source = line;
      if (!source.empty() && source[0] == '.') source.insert(0, 1, '.');
      source += "\r\n";
      const std::string encoded = TIdEncoder::EncodeTextOnce<TIdEncoderQuotedPrintable>(source);
      CollectData(encoded.data(), encoded.size(), lsLineStart, false);
    }
  } else {
    for (const std::string& line : text.TextLines()) WriteDataLine(line);
  }
  WriteDataLine(std::string());
  scope.Done();
}

// ---------------------------------------------------------------------------------------------

TIdMessageClient::DataScope::~DataScope() {
  if (done_ || --client_.dataDepth_ > 0) return;
  // A failure on the way: the lines made before it still go out, as they would have line by line;
  // a second failure while doing so gives way to the first.
  try {
    client_.FlushData();
  } catch (...) {
  }
  client_.pending_.clear();
}

void TIdMessageClient::DataScope::Done() {
  done_ = true;
  if (--client_.dataDepth_ == 0) client_.FlushData();
}
