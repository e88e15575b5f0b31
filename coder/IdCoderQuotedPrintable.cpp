#include "coder/IdCoderQuotedPrintable.h"

#include <algorithm>

#include "platform/Text.h"

namespace {

constexpr int64_t kBlockSize = 8192;
// A line that holds more than this many characters is ended with a soft line break.
constexpr int kMaxLineChars = 71;

class QuotedPrintableWriter {
 public:
  // Appends the written form of `byte`, knowing the byte after it (-1: the input ends).
  void Put(uint8_t byte, int next) {
    const bool blank = byte == 9 || byte == 32;
    softBreakAtEnd_ = false;
    if (byte == 13) {
      out_ += '\r';
      return;
    }
    if (byte == 10) {
      out_ += '\n';
      count_ = 0;
      return;
    }
    const bool escape =
        blank ? (next == 13 || next == 10 || next < 0) : (byte == '=' || byte < 32 || byte > 126);
    if (escape) {
      out_ += '=';
      AppendHexByte(out_, byte);
      count_ += 3;
    } else {
      out_ += static_cast<char>(byte);
      count_ += 1;
    }
    if (count_ > kMaxLineChars) {
      out_ += "=\r\n";
      count_ = 0;
      softBreakAtEnd_ = true;
    }
  }

  // The result: nothing follows a soft line break made after the very last byte.
  std::string Finish() {
    if (softBreakAtEnd_) out_.resize(out_.size() - 2);
    return std::move(out_);
  }

  void Reserve(size_t n) { out_.reserve(n); }

 private:
  std::string out_;
  int count_ = 0;
  bool softBreakAtEnd_ = false;
};

}  // namespace

std::string TIdEncoderQuotedPrintable::EncodeFromStream(TStream& source, int32_t maxBytes) {
  int64_t n = source.Size() - source.Position();
  if (maxBytes != NoLimit && maxBytes < n) n = maxBytes;
  if (n <= 0) return std::string();

  QuotedPrintableWriter writer;
  writer.Reserve(static_cast<size_t>(std::min<int64_t>(n, kBlockSize)) + 16);
  uint8_t block[kBlockSize];
  // Each byte is written once the byte after it is known, across block boundaries too.
  int pending = -1;
  while (n > 0) {
    const int64_t got = source.Read(block, std::min(n, kBlockSize));
    if (got <= 0) break;
    for (int64_t i = 0; i < got; ++i) {
      if (pending >= 0) writer.Put(static_cast<uint8_t>(pending), block[i]);
      pending = block[i];
    }
    n -= got;
  }
  if (pending >= 0) writer.Put(static_cast<uint8_t>(pending), -1);
  return writer.Finish();
}
