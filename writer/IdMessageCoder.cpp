/*
 * Holds the parts that the message encoders share: opening a file and encoding it into a stream,
 * reading a full block from a source that may return short reads, and a process-wide list that
 * maps names to encoder infos. The list starts with MIME, UUE and XXE entries. Registering appends
 * an entry, and a lookup compares names without regard to ASCII case, returning the first match or
 * throwing.
 */
#include "writer/IdMessageCoder.h"

#include "writer/IdMessageCoderMIME.h"
#include "writer/IdMessageCoderUUE.h"

namespace {

// Only ASCII letters fold, so "mime" matches "MIME", while bytes above 127 must match exactly.
bool SameTextAscii(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

void TIdMessageEncoder::WriteEncodedFile(const std::string& path, TStream& dest) {
  std::unique_ptr<TFileStream> file;
  try {
    file = std::make_unique<TFileStream>(path, fmOpenRead, fmShareDenyNone);
  } catch (const EFOpenError& e) {
    throw EIdFileOpenError(e.Message());
  }
  WriteEncoded(*file, dest);
}

// Loops because one Read may return fewer bytes than asked. It stops at the first read of zero or
// less, so the result is below count only when the source ran out.
int64_t TIdMessageEncoder::ReadBlock(TStream& source, void* buffer, int64_t count) {
  char* out = static_cast<char*>(buffer);
  int64_t got = 0;
  while (got < count) {
    const int64_t n = source.Read(out + got, count - got);
    if (n <= 0) break;
    got += n;
  }
  return got;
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
