#pragma once
// The data filter of the message writer: a byte stream that passes message text on to another
// stream as the data of a mail transaction. Every line break (CR LF, or a CR or LF alone) reaches
// the target as CR LF, and every line that begins with "." gets one more "." in front of it, so
// that no byte sequence of the text can pass for the line "." that ends the data; Finish writes
// that line. The filter owns nothing but its line state: the target is the caller's, and the
// filter never flushes or closes it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Streams.h"

// Where the bytes written so far end: inside a line, at the start of a line, or right after a
// CR (a line start, unless the next byte is the LF that completes a CR LF).
enum TIdLineState { lsMidLine, lsLineStart, lsAfterCR };

class TIdDataStream : public TStream {
 public:
  explicit TIdDataStream(TStream& target);
  ~TIdDataStream() override = default;
  TIdDataStream(const TIdDataStream&) = delete;
  TIdDataStream& operator=(const TIdDataStream&) = delete;
  std::string ClassName() const override { return "TIdDataStream"; }

  // Message text, in any pieces (a CR LF may be split between two writes). What one write makes
  // reaches the target in one write of its own.
  int64_t Write(const void* buffer, int64_t count) override;
  // Write-only: reading answers 0, seeking -1.
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

  // One line with its line end, in one write to the target. A CR that ends the line is its line
  // end; a CR or LF inside it starts a line of its own.
  void WriteLine(const std::string& line);
  // Text whose first line already has its extra "." when it needs one (a quoted-printable line
  // whose leading "." was doubled before encoding): the rule applies from its second line on.
  void WritePrestuffed(const void* buffer, int64_t count);
  // Ends the data: a line left open gets its CR LF, then the line "." follows. Writing after it
  // raises EWriteError.
  void Finish();

  TIdLineState LineState() const { return state_; }
  bool Finished() const { return finished_; }

 private:
  // Filters `count` bytes into out_ (after what is there) and moves the line state on; the first
  // byte is stuffed only when `stuffFirst`.
  void Filter(const char* data, size_t count, bool stuffFirst);
  // Whether these bytes, written now, need no change: every line break a CR LF within them and no
  // "." at a line start.
  bool PassesUnchanged(const char* data, size_t count) const;
  // Hands out_ to the target in one write and empties it.
  void Pass();
  void CheckOpen() const;

  TStream& target_;
  TIdLineState state_ = lsLineStart;
  bool finished_ = false;
  std::string out_;  // reused between writes
};
