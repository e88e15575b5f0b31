#include "writer/IdCRLFStream.h"

#include <cstring>

namespace {

// The position of the first CR or LF at or after `from`, or `count` when there is none.
size_t NextBreak(const char* data, size_t from, size_t count) {
  const void* cr = std::memchr(data + from, '\r', count - from);
  const size_t limit =
      cr != nullptr ? static_cast<size_t>(static_cast<const char*>(cr) - data) : count;
  const void* lf = std::memchr(data + from, '\n', limit - from);
  return lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - data) : limit;
}

}  // namespace

TIdCRLFStream::TIdCRLFStream(TStream& target) : TIdCRLFStream(target, false) {}

TIdCRLFStream::TIdCRLFStream(TStream& target, bool doubleLeadingDots)
    : target_(target), doubleLeadingDots_(doubleLeadingDots) {}

int64_t TIdCRLFStream::Write(const void* buffer, int64_t count) {
  CheckOpen();
  if (count <= 0) return 0;
  const char* data = static_cast<const char*>(buffer);
  if (PassesUnchanged(data, static_cast<size_t>(count))) {
    // The usual case (an encoded line with its CR LF): no copy on the way.
    target_.WriteBuffer(data, count);
    state_ = data[count - 1] == '\n' ? lsLineStart : lsMidLine;
    return count;
  }
  Filter(data, static_cast<size_t>(count));
  Pass();
  return count;
}

int64_t TIdCRLFStream::Read(void* /*buffer*/, int64_t /*count*/) { return 0; }

int64_t TIdCRLFStream::Seek(int64_t /*offset*/, TSeekOrigin /*origin*/) { return -1; }

void TIdCRLFStream::WriteLine(const std::string& line) {
  CheckOpen();
  // A line is a new line even right after a CR: no LF can complete that CR any more.
  if (state_ == lsAfterCR) state_ = lsLineStart;
  Filter(line.data(), line.size());
  if (state_ != lsAfterCR) out_ += "\r\n";
  state_ = lsLineStart;
  Pass();
}

void TIdCRLFStream::WriteLineAsIs(const std::string& line) {
  if (state_ == lsMidLine) out_ += "\r\n";
  out_ += line;
  out_ += "\r\n";
  state_ = lsLineStart;
  Pass();
}

void TIdCRLFStream::Filter(const char* data, size_t count) {
  size_t i = 0;
  if (state_ == lsAfterCR && count > 0 && data[0] == '\n') {
    // The LF that completes a CR LF split between two writes.
    i = 1;
    state_ = lsLineStart;
  }
  bool lineStart = state_ != lsMidLine;
  while (i < count) {
    if (lineStart && doubleLeadingDots_ && data[i] == '.') out_ += '.';
    // The run up to the next line break is copied as it is.
    size_t end = NextBreak(data, i, count);
    out_.append(data + i, end - i);
    if (end == count) {
      state_ = lsMidLine;
      return;
    }
    out_ += "\r\n";
    state_ = lsLineStart;
    if (data[end] == '\r') {
      if (end + 1 == count) {
        state_ = lsAfterCR;
        return;
      }
      if (data[end + 1] == '\n') ++end;
    }
    i = end + 1;
    lineStart = true;
  }
}

bool TIdCRLFStream::PassesUnchanged(const char* data, size_t count) const {
  if (state_ == lsAfterCR) return false;
  bool lineStart = state_ == lsLineStart;
  size_t i = 0;
  while (i < count) {
    if (lineStart && doubleLeadingDots_ && data[i] == '.') return false;
    const size_t end = NextBreak(data, i, count);
    if (end == count) return true;
    // Only a CR LF whole within these bytes stays as it is.
    if (data[end] != '\r' || end + 1 == count || data[end + 1] != '\n') return false;
    i = end + 2;
    lineStart = true;
  }
  return true;
}

void TIdCRLFStream::Pass() {
  if (out_.empty()) return;
  // Emptied also when the target fails, so that the next write does not offer these bytes again.
  try {
    target_.WriteBuffer(out_.data(), static_cast<int64_t>(out_.size()));
  } catch (...) {
    out_.clear();
    throw;
  }
  out_.clear();
}
