#pragma once
// The data filter of a mail transaction: a byte stream that passes message text on to another
// stream as the data of the transaction. It is the line-end filter (TIdCRLFStream: every line
// break reaches the target as CR LF) with the transparency of the transaction on top: every line
// that begins with "." gets one more "." in front of it, so that no byte sequence of the text can
// pass for the line "." that ends the data; Finish writes that line. This is the only place where
// the text of a message is made transparent: the message writer writes the plain message. The
// filter owns nothing but its line state: the target is the caller's, and the filter never
// flushes or closes it.

#include <string>

#include "platform/Streams.h"
#include "writer/IdCRLFStream.h"

class TIdDataStream : public TIdCRLFStream {
 public:
  explicit TIdDataStream(TStream& target);
  ~TIdDataStream() override = default;
  TIdDataStream(const TIdDataStream&) = delete;
  TIdDataStream& operator=(const TIdDataStream&) = delete;
  std::string ClassName() const override { return "TIdDataStream"; }

  // Write and WriteLine (see TIdCRLFStream) apply the leading-dot rule as well, and raise
  // EWriteError after Finish.

  // Ends the data: a line left open gets its CR LF, then the line "." follows. Writing after it
  // raises EWriteError.
  void Finish();

  bool Finished() const { return finished_; }

 protected:
  void CheckOpen() const override;

 private:
  bool finished_ = false;
};
