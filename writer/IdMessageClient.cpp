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
                           bool stuffFirst = true) {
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

TIdTCPStream::TIdTCPStream(TIdMessageClient& connection, bool collect)
    : connection_(connection), collect_(collect) {}

TIdTCPStream::~TIdTCPStream() = default;

int64_t TIdTCPStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  connection_.ReadBytesExact(buffer, static_cast<int>(count));
  return count;
}

int64_t TIdTCPStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const char* data = static_cast<const char*>(buffer);
  if (collect_) {
    lineState_ = connection_.CollectBody(data, static_cast<size_t>(count), lineState_, true);
  } else {
    std::string out;
    lineState_ = AppendStuffed(out, data, static_cast<size_t>(count), lineState_);
    connection_.WriteBytes(out.data(), static_cast<int>(out.size()));
  }
  return count;
}

int64_t TIdTCPStream::Seek(int64_t /*offset*/, TSeekOrigin /*origin*/) { return -1; }

// ---------------------------------------------------------------------------------------------
// TIdMessageClient

TIdMessageClient::TIdMessageClient(TComponent* owner) : TIdTCPClient(owner) {}

TIdMessageClient::~TIdMessageClient() = default;

TIdLineState TIdMessageClient::CollectBody(const char* data, size_t count, TIdLineState state,
                                           bool stuffFirst) {
  const size_t before = pending_.size();
  const TIdLineState after = AppendStuffed(pending_, data, count, state, stuffFirst);
  const size_t limit = SendBufferSize() > 0 ? static_cast<size_t>(SendBufferSize()) : 1;
  if (pending_.size() > limit && before > 0) {
    // What was collected before goes out alone; the new bytes start the next write.
    WriteBytes(pending_.data(), static_cast<int>(before));
    pending_.erase(0, before);
  }
  if (pending_.size() >= limit) FlushBody();
  return after;
}

void TIdMessageClient::WriteBodyLine(const std::string& line) {
  // A CR that ends the line is its line end.
  if (CollectBody(line.data(), line.size(), lsLineStart, true) != lsAfterCR) {
    CollectBody("\r\n", 2, lsMidLine, false);
  }
}

void TIdMessageClient::FlushBody() {
  if (pending_.empty()) return;
  std::string out;
  out.swap(pending_);
  WriteBytes(out.data(), static_cast<int>(out.size()));
}

void TIdMessageClient::WriteMessage(TIdMessage& message, bool headersOnly) {
  if (message.NoEncode()) {
    WriteTextLines(message.HeaderLines());
    WriteTextLine(std::string());
    if (!headersOnly) {
      BodyScope scope(*this);
      for (const std::string& line : message.Body()) WriteBodyLine(line);
      scope.Done();
    }
    return;
  }
  WriteHeaderBlock(message);
  WriteTextLine(std::string());
  if (!headersOnly) WriteMessageBody(message);
}

void TIdMessageClient::WriteHeaderBlock(TIdMessage& message) {
  std::unique_ptr<TIdHeaderList> headers = BuildHeaders(message);
  WriteTextLines(*headers);
}

void TIdMessageClient::WriteBodyLines(TIdMessage& message) {
  BodyScope scope(*this);
  for (const std::string& line : message.Body()) WriteBodyLine(line);
  scope.Done();
}

void TIdMessageClient::WriteMessageBody(TIdMessage& message) {
  const bool mime = message.Encoding() == meMIME;
  const bool iso2022jp = SystemLocaleCharset() == lcISO2022JP;
  // FinishWork follows when the body ends, also on failure.
  struct WorkScope {
    TIdMessageClient& client;
    explicit WorkScope(TIdMessageClient& c) : client(c) { client.StartWork(wmWrite, 0); }
    ~WorkScope() { client.FinishWork(wmWrite); }
  } work(*this);
  BodyScope scope(*this);

  TIdMessageParts& parts = message.Parts();
  const int32_t attachments = parts.AttachmentTotal();
  const int32_t texts = parts.TextPartTotal();
  const int32_t related = parts.RelatedPartTotal();

  if (attachments == 0 && texts == 0) {
    ReportStatus(hsStatusText, "Encoding text");
    if (iso2022jp) {
      for (const std::string& line : message.Body()) WriteBodyLine(ConvertToIso2022Jp(line));
    } else {
      WriteBodyLines(message);
    }
  } else if (attachments == 0) {
    // Text parts only (one or more): the multipart/alternative body that the header announces.
    WriteBodyLine(Preamble);
    WriteBodyLine(std::string());
    for (int i = 0; i < parts.Count(); ++i) {
      auto* text = dynamic_cast<TIdText*>(parts.Items(i));
      if (text == nullptr) continue;
      WriteBodyLine(std::string("--") + MixedBoundary);
      ReportStatus(hsStatusText, "Encoding text");
      WriteTextEntity(*text);
    }
    WriteBodyLine(std::string("--") + MixedBoundary + "--");
  } else {
    const std::string boundary = related > 0 ? RelatedBoundary : MixedBoundary;
    if (mime) {
      WriteBodyLine(Preamble);
      WriteBodyLine(std::string());
      WriteBodyLine("--" + boundary);
    } else {
      WriteBodyLines(message);
      WriteBodyLine(std::string());
    }
    if (texts >= 1) {
      // (UU mode never gets here: the header generation refuses text parts there.)
      WriteBodyLine("Content-Type: multipart/alternative; ");
      WriteBodyLine(std::string("        boundary=\"") + AlternativeBoundary + "\"");
      WriteBodyLine(std::string());
      for (int i = 0; i < parts.Count(); ++i) {
        auto* text = dynamic_cast<TIdText*>(parts.Items(i));
        if (text == nullptr) continue;
        WriteBodyLine(std::string("--") + AlternativeBoundary);
        ReportStatus(hsStatusText, "Encoding text");
        WriteTextEntity(*text);
        WriteBodyLine(std::string());
      }
      WriteBodyLine(std::string("--") + AlternativeBoundary + "--");
    } else if (mime) {
      WriteBodyLine("Content-Type: text/plain");
      WriteBodyLine("Content-Transfer-Encoding: 7bit");
      WriteBodyLine(std::string());
      WriteBodyLines(message);
    }
    for (int i = 0; i < parts.Count(); ++i) {
      auto* attachment = dynamic_cast<TIdAttachment*>(parts.Items(i));
      if (attachment == nullptr) continue;
      ReportStatus(hsStatusText, "Encoding attachment");
      WriteAttachmentEntity(message, *attachment, boundary);
    }
    if (mime) WriteBodyLine("--" + boundary + "--");
  }
  scope.Done();
}

void TIdMessageClient::WriteAttachmentEntity(TIdMessage& message, TIdAttachment& attachment,
                                             const std::string& boundary) {
  BodyScope scope(*this);
  if (message.Encoding() == meMIME) {
    WriteBodyLine(std::string());
    WriteBodyLine("--" + boundary);
    if (attachment.ContentTransfer().empty()) attachment.SetContentTransfer("base64");
    if (attachment.Disposition().empty()) attachment.SetDisposition("attachment");
    if (attachment.ContentTransfer() == "base64" && attachment.ContentType().empty()) {
      attachment.SetContentType("application/octet-stream");
    }
    const std::string name = QuotedFileName(attachment.BareFileName());
    WriteBodyLine("Content-Type: " + attachment.ContentType() + ";");
    WriteBodyLine("        name=" + name);
    WriteBodyLine("Content-Transfer-Encoding: " + attachment.ContentTransfer());
    WriteBodyLine("Content-Disposition: " + attachment.Disposition() + ";");
    WriteBodyLine("        filename=" + name);
    for (const std::string& line : attachment.ExtraHeaders()) WriteBodyLine(line);
    WriteBodyLine(std::string());
  }
  {
    TIdTCPStream stream(*this, true);
    attachment.StreamEncodedContent(stream);
  }
  WriteBodyLine(std::string());
  scope.Done();
}

void TIdMessageClient::WriteTextEntity(TIdText& text) {
  BodyScope scope(*this);
  if (text.ContentType().empty()) text.SetContentType("text/plain");
  if (text.ContentTransfer().empty()) text.SetContentTransfer("quoted-printable");
  WriteBodyLine("Content-Type: " + text.ContentType());
  WriteBodyLine("Content-Transfer-Encoding: " + text.ContentTransfer());
  for (const std::string& line : text.ExtraHeaders()) WriteBodyLine(line);
  WriteBodyLine(std::string());
  if (SameTextAscii(text.ContentTransfer(), "quoted-printable")) {
    for (const std::string& line : text.TextLines()) {
      // The stored line's own leading "." is doubled before encoding; the lines that soft breaks
      // start are handled after it.
      std::string source = line;
      if (!source.empty() && source[0] == '.') source.insert(0, 1, '.');
      source += "\r\n";
      const std::string encoded =
          TIdEncoder::EncodeTextOnce<TIdEncoderQuotedPrintable>(source);
      CollectBody(encoded.data(), encoded.size(), lsLineStart, false);
    }
  } else {
    for (const std::string& line : text.TextLines()) WriteBodyLine(line);
  }
  WriteBodyLine(std::string());
  scope.Done();
}

// ---------------------------------------------------------------------------------------------

TIdMessageClient::BodyScope::~BodyScope() {
  if (done_ || --client_.bodyDepth_ > 0) return;
  // A failure on the way: the lines made before it still go out, as they would have line by line;
  // a second failure while doing so gives way to the first.
  try {
    client_.FlushBody();
  } catch (...) {
  }
  client_.pending_.clear();
}

void TIdMessageClient::BodyScope::Done() {
  done_ = true;
  if (--client_.bodyDepth_ == 0) client_.FlushBody();
}
