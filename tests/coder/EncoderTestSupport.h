#pragma once
// Helpers shared by the encoder tests: reproducible random bytes, an independent decoder (Python's
// binascii and quopri, plus a small xxdecode), and streams that show how they are written to.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/Streams.h"
#include "support/SmtpServer.h"

inline std::string RandomBytes(size_t count, uint32_t seed) {
  std::mt19937 engine(seed);
  std::string bytes(count, '\0');
  for (char& c : bytes) c = static_cast<char>(engine() & 0xFF);
  return bytes;
}

// Decodes `text` with an implementation independent of ours. Modes: "base64" (all lines joined,
// strict: padding only at the very end), "uu" and "xx" (encoded lines without the framing, each
// checked for the length its length character announces), "qp".
inline std::string IndependentDecode(const std::string& mode, const std::string& text) {
  static const char* const kScript = R"PY(
import sys, binascii, quopri
mode = sys.argv[1]
data = sys.stdin.buffer.read()
lines = [l for l in data.split(b'\r\n')]
if lines and lines[-1] == b'':
    lines.pop()
if mode == 'base64':
    out = binascii.a2b_base64(b''.join(lines), strict_mode=True)
elif mode == 'uu':
    out = b''.join(binascii.a2b_uu(l) for l in lines)
elif mode == 'xx':
    table = b'+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz'
    out = b''
    for l in lines:
        n = table.index(l[0:1])
        body = l[1:]
        if len(body) != (n + 2) // 3 * 4:
            sys.exit('bad xx line length')
        chunk = bytearray()
        for i in range(0, len(body), 4):
            v = 0
            for c in body[i:i + 4]:
                v = (v << 6) | table.index(bytes([c]))
            chunk += v.to_bytes(3, 'big')
        out += bytes(chunk[:n])
elif mode == 'qp':
    out = quopri.decodestring(data)
else:
    sys.exit('unknown mode')
sys.stdout.write(out.hex())
)PY";
  std::string out;
  std::string err;
  const int status = RunProcess({HONGYAN_TEST_PYTHON, "-c", kScript, mode}, text, out, err);
  EXPECT_EQ(status, 0) << err;
  std::string bytes;
  for (size_t i = 0; i + 1 < out.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(out.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// Splits text at CR LF; every line must end with CR LF.
inline std::vector<std::string> SplitCrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    EXPECT_NE(end, std::string::npos) << "text does not end with CR LF";
    if (end == std::string::npos) break;
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Keeps every write as it came, one entry per call.
class RecordingStream : public TStream {
 public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* buffer, int64_t count) override {
    writes.emplace_back(static_cast<const char*>(buffer), static_cast<size_t>(count));
    return count;
  }
  int64_t Seek(int64_t, TSeekOrigin) override { return 0; }

  std::string All() const {
    std::string all;
    for (const std::string& w : writes) all += w;
    return all;
  }

  std::vector<std::string> writes;
};

// A source over bytes that answers every read with at most `chunk` bytes and may claim a size
// larger than what it holds (a file cut short while it is read).
class TrickleStream : public TStream {
 public:
  TrickleStream(std::string bytes, int64_t chunk, int64_t claimedSize = -1)
      : bytes_(std::move(bytes)),
        chunk_(chunk),
        claimed_(claimedSize < 0 ? static_cast<int64_t>(bytes_.size()) : claimedSize) {}
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t left = static_cast<int64_t>(bytes_.size()) - position_;
    const int64_t n = std::max<int64_t>(0, std::min({count, chunk_, left}));
    std::copy_n(bytes_.data() + position_, n, static_cast<char*>(buffer));
    position_ += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    if (origin == soBeginning) position_ = offset;
    if (origin == soCurrent) position_ += offset;
    if (origin == soEnd) position_ = claimed_ + offset;
    return position_;
  }
  int64_t Size() override { return claimed_; }

 private:
  std::string bytes_;
  int64_t chunk_;
  int64_t claimed_;
  int64_t position_ = 0;
};
