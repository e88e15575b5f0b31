/*
 * Supplies what every attachment encoder shares: WriteEncodedFile opens a file, records its size
 * and change time, lets the subclass's WriteEncoded write it, and compares afterwards; ForEachLine
 * cuts a source into whole lines read in blocks and is called from the subclasses' WriteEncoded.
 */
#include "coder/IdMessageCoder.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "coder/IdCoder3to4.h"

namespace {

// What tells a file's content apart from a later one: its size and the time it last changed.
struct FileState {
  int64_t size = 0;
  timespec changed{};
};

FileState StateOf(const TFileStream& file) {
  struct stat info {};
  if (::fstat(file.Handle(), &info) != 0) {
    throw EIdFileOpenError("Cannot look at the file \"" + file.FileName() + "\".");
  }
  if (!S_ISREG(info.st_mode)) {
    throw EIdFileOpenError("The file \"" + file.FileName() + "\" is not a regular file.");
  }
  return {info.st_size, info.st_mtim};
}

bool operator==(const FileState& a, const FileState& b) {
  return a.size == b.size && a.changed.tv_sec == b.changed.tv_sec &&
         a.changed.tv_nsec == b.changed.tv_nsec;
}

}  // namespace

void TIdMessageEncoder::WriteEncodedFile(const std::string& path, TStream& dest) {
  std::unique_ptr<TFileStream> file;
  try {
    file = std::make_unique<TFileStream>(path, fmOpenRead, fmShareDenyNone);
  } catch (const EFOpenError& e) {
    throw EIdFileOpenError(e.Message());
  }
  const FileState before = StateOf(*file);
  WriteEncoded(*file, dest);
  const int64_t read = file->Position();
  // A read shorter than the size stated at opening, or a size or change time that moved, means the
  // written bytes may not be the file; the error comes only after dest has been written.
  if (read < before.size || !(StateOf(*file) == before)) {
    throw EIdFileChangedError("The file \"" + path + "\" changed while it was being sent.");
  }
}

void TIdMessageEncoder::ForEachLine(TStream& source, int64_t lineBytes,
                                    const LineWriter& writeLine) {
  constexpr int64_t kLinesPerBlock = 1024;
  const int64_t stated = source.Size() - source.Position();
  // The stated size only sets the block size: 100 bytes with lines of 57 give 2 lines, a 114-byte
  // block; a stated size of 0 gives 1024 lines, 58368 bytes with lines of 57.
  const int64_t statedLines = stated > 0 ? (stated + lineBytes - 1) / lineBytes : kLinesPerBlock;
  const int64_t blockBytes = std::min(statedLines, kLinesPerBlock) * lineBytes;
  std::unique_ptr<uint8_t[]> block(new uint8_t[static_cast<size_t>(blockBytes)]);
  for (;;) {
    const int64_t got = ReadUpTo(source, block.get(), blockBytes);
    for (int64_t offset = 0; offset < got; offset += lineBytes) {
      writeLine(block.get() + offset, static_cast<size_t>(std::min(lineBytes, got - offset)));
    }
    if (got < blockBytes) break;  // the end of the source
  }
}

void TIdMessageEncoderInfo::PrepareContentType(const TIdMessagePartCounts& /*counts*/,
                                               std::string& /*contentType*/) const {}
