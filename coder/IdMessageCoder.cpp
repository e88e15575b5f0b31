#include "coder/IdMessageCoder.h"

#include <algorithm>

#include "coder/IdCoder3to4.h"
#include "coder/IdMessageCoderMIME.h"
#include "coder/IdMessageCoderUUE.h"
#include "platform/Text.h"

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

TIdMessageEncoderList::TIdMessageEncoderList() {
  entries_.emplace_back("MIME", std::make_unique<TIdMessageEncoderInfoMIME>());
  entries_.emplace_back("UUE", std::make_unique<TIdMessageEncoderInfoUUE>());
  entries_.emplace_back("XXE", std::make_unique<TIdMessageEncoderInfoXXE>());
}

TIdMessageEncoderList& TIdMessageEncoderList::Instance() {
  static TIdMessageEncoderList list;
  return list;
}

void TIdMessageEncoderList::RegisterEncoderInfo(const std::string& name,
                                                std::unique_ptr<TIdMessageEncoderInfo> entry) {
  if (!entry) throw EIdException("Message encoder entry missing: " + name);
  Instance().entries_.emplace_back(name, std::move(entry));
}

TIdMessageEncoderInfo* TIdMessageEncoderList::FindEncoderInfo(const std::string& name) {
  for (auto& [entryName, entry] : Instance().entries_) {
    if (SameTextAscii(entryName, name)) return entry.get();
  }
  throw EIdException("Message encoder not found: " + name);
}
