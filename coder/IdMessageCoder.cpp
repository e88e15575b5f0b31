#include "coder/IdMessageCoder.h"

#include <algorithm>

#include "coder/IdCoder3to4.h"

void TIdMessageEncoder::WriteEncodedFile(const std::string& path, TStream& dest) {
  std::unique_ptr<TFileStream> file;
  try {
    file = std::make_unique<TFileStream>(path, fmOpenRead, fmShareDenyNone);
  } catch (const EFOpenError& e) {
    throw EIdFileOpenError(e.Message());
  }
  WriteEncoded(*file, dest);
}

void TIdMessageEncoder::ForEachLine(TStream& source, int64_t lineBytes,
                                    const LineWriter& writeLine) {
  constexpr int64_t kLinesPerBlock = 1024;
  const int64_t size = source.Size() - source.Position();
  if (size <= 0) return;
  const int64_t blockBytes = std::min(size, lineBytes * kLinesPerBlock);
  std::unique_ptr<uint8_t[]> block(new uint8_t[static_cast<size_t>(blockBytes)]);
  for (int64_t done = 0; done < size;) {
    const int64_t wanted = std::min(blockBytes, size - done);
    const int64_t got = ReadUpTo(source, block.get(), wanted);
    for (int64_t offset = 0; offset < got; offset += lineBytes) {
      writeLine(block.get() + offset, static_cast<size_t>(std::min(lineBytes, got - offset)));
    }
    if (got < wanted) break;  // the source ended before the size it announced
    done += got;
  }
}

void TIdMessageEncoderInfo::PrepareContentType(const TIdMessagePartCounts& /*counts*/,
                                               std::string& /*contentType*/) const {}
