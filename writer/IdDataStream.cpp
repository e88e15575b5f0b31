#include "writer/IdDataStream.h"

#include "platform/Exceptions.h"

TIdDataStream::TIdDataStream(TStream& target) : target_(target) {}

int64_t TIdDataStream::Write(const void* buffer, int64_t count) {
  CheckOpen();
  if (count <= 0) return 0;
  Filter(static_cast<const char*>(buffer), static_cast<size_t>(count), true);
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
    size_t end = i;
    while (end < count && data[end] != '\r' && data[end] != '\n') ++end;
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
