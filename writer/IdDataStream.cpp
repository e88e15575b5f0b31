/*
 * Makes the line-end filter double leading dots and lets Finish end the data once.
 */
#include "writer/IdDataStream.h"

#include "platform/Exceptions.h"

TIdDataStream::TIdDataStream(TStream& target) : TIdCRLFStream(target, true) {}

void TIdDataStream::Finish() {
  CheckOpen();
  // Set first, so a Finish whose final line fails cannot run again.
  finished_ = true;
  WriteLineAsIs(".");
}

void TIdDataStream::CheckOpen() const {
  if (finished_) throw EWriteError("Stream write error");
}
