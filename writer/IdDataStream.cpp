#include "writer/IdDataStream.h"

#include <cstring>

#include "platform/Exceptions.h"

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

TIdDataStream::TIdDataStream(TStream& target) : target_(target) {}

int64_t TIdDataStream::Write(const void* buffer, int64_t count) {
  CheckOpen();
  if (count <= 0) return 0;
  const char* data = static_cast<const char*>(buffer);
  if (PassesUnchanged(data, static_cast<size_t>(count))) {
    // The usual case (an encoded line with its CR LF): no copy on the way.
    target_.WriteBuffer(data, count);
    state_ = data[count - 1] == '\n' ? lsLineStart : lsMidLine;
    return count;
  }
  Filter(data, static_cast<size_t>(count), true);
  Pass();
  return count;
}

int64_t TIdDataStream::Read(void* /*buffer*/, int64_t /*count*/) { return 0; }

int64_t TIdDataStream::Seek(int64_t /*offset*/, TSeekOrigin /*origin*/) { return -1; }

void TIdDataStream::WriteLine(const std::string& line) {
  CheckOpen();
  // A line is a new line even right after a CR: no LF can complete that CR any more.
  if (state_ == lsAfterCR) state_ = lsLineStart;
  Filter(line.data(), line.size(), true);
  if (state_ != lsAfterCR) out_ += "\r\n";
  state_ = lsLineStart;
  Pass();
}

void TIdDataStream::WritePrestuffed(const void* buffer, int64_t count) {
  CheckOpen();
  if (count <= 0) return;
  Filter(static_cast<const char*>(buffer), static_cast<size_t>(count), false);
  Pass();
}

void TIdDataStream::Finish() {
  CheckOpen();
  if (state_ == lsMidLine) out_ += "\r\n";
  out_ += ".\r\n";
  state_ = lsLineStart;
  finished_ = true;
  Pass();
}

void TIdDataStream::Filter(const char* data, size_t count, bool stuffFirst) {
  size_t i = 0;
  if (state_ == lsAfterCR && count > 0 && data[0] == '\n') {
    // The LF that completes a CR LF split between two writes.
    i = 1;
    state_ = lsLineStart;
  }
  bool stuff = state_ != lsMidLine && stuffFirst;
  while (i < count) {
    if (stuff && data[i] == '.') out_ += '.';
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
    stuff = true;
  }
}

bool TIdDataStream::PassesUnchanged(const char* data, size_t count) const {
  if (state_ == lsAfterCR) return false;
  bool lineStart = state_ == lsLineStart;
  size_t i = 0;
  while (i < count) {
    if (lineStart && data[i] == '.') return false;
    const size_t end = NextBreak(data, i, count);
    if (end == count) return true;
    // Only a CR LF whole within these bytes stays as it is.
    if (data[end] != '\r' || end + 1 == count || data[end + 1] != '\n') return false;
    i = end + 2;
    lineStart = true;
  }
  return true;
}

void TIdDataStream::Pass() {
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

void TIdDataStream::CheckOpen() const {
  if (finished_) throw EWriteError("Stream write error");
}
