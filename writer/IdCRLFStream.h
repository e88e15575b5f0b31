#pragma once
// The line-end filter of the message writer: a byte stream that passes text on to another stream
// with every line break (CR LF, or a CR or LF alone) as CR LF, the only line end an Internet
// message knows. The data filter (TIdDataStream) is this filter with the transparency of a mail
// transaction on top. The filter owns nothing but its line state: the target is the caller's, and
// the filter never flushes or closes it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Streams.h"

// Where the bytes written so far end: inside a line, at the start of a line, or right after a
// CR (a line start, unless the next byte is the LF that completes a CR LF).
enum TIdLineState { lsMidLine, lsLineStart, lsAfterCR };

class TIdCRLFStream : public TStream {
 public:
  explicit TIdCRLFStream(TStream& target);
  ~TIdCRLFStream() override = default;
  TIdCRLFStream(const TIdCRLFStream&) = delete;
  TIdCRLFStream& operator=(const TIdCRLFStream&) = delete;
  std::string ClassName() const override { return "TIdCRLFStream"; }

  // Text in any pieces (a CR LF may be split between two writes). What one write makes reaches the
  // target in one write of its own.
  int64_t Write(const void* buffer, int64_t count) override;
  // Write-only: reading answers 0, seeking -1.
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

  // One line with its line end, in one write to the target. A CR that ends the line is its line
  // end; a CR or LF inside it starts a line of its own.
  void WriteLine(const std::string& line);

  TIdLineState LineState() const { return state_; }

 protected:
  // With `doubleLeadingDots`, every line that begins with "." gets one more "." in front of it.
  TIdCRLFStream(TStream& target, bool doubleLeadingDots);

  // `line` and CR LF as a line of its own, as it is (no leading-dot rule), in one write: a line
  // left open gets its CR LF first.
  void WriteLineAsIs(const std::string& line);
  // Called before each write and line; raises when the stream takes no more.
  virtual void CheckOpen() const {}

 private:
  // Filters `count` bytes into out_ (after what is there) and moves the line state on.
  void Filter(const char* data, size_t count);
  // Whether these bytes, written now, need no change: every line break a CR LF within them and,
  // under the leading-dot rule, no "." at a line start.
  bool PassesUnchanged(const char* data, size_t count) const;
  // Hands out_ to the target in one write and empties it.
  void Pass();

  TStream& target_;
  const bool doubleLeadingDots_;
  TIdLineState state_ = lsLineStart;
  std::string out_;  // reused between writes
};
