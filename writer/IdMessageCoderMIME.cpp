#include "writer/IdMessageCoderMIME.h"

#include <algorithm>

#include "writer/IdCoder3to4.h"

namespace {

// Lines read from the source in one read: the source is never loaded whole, and a file is not read
// in tiny pieces.
constexpr int64_t kLinesPerBlock = 1024;

}  // namespace

void TIdMessageEncoderMIME::WriteEncoded(TStream& source, TStream& dest) {
  source.SetPosition(0);
  const int64_t size = source.Size();
  if (size <= 0) return;

  auto encoder = std::make_unique<TIdEncoderMIME>(nullptr);
  const int64_t blockBytes = std::min(size, LineBytes * kLinesPerBlock);
  std::unique_ptr<uint8_t[]> block(new uint8_t[static_cast<size_t>(blockBytes)]);
  char line[TIdEncoder3to4::EncodedLength(LineBytes) + 2];

  int64_t done = 0;
  while (done < size) {
    const int64_t got = ReadBlock(source, block.get(), std::min(blockBytes, size - done));
    if (got == 0) break;  // the source ended before the size it announced
    for (int64_t offset = 0; offset < got; offset += LineBytes) {
      const size_t n = static_cast<size_t>(std::min(LineBytes, got - offset));
      size_t length = encoder->EncodeBytes(block.get() + offset, n, line);
      line[length++] = '\r';
      line[length++] = '\n';
      dest.WriteBuffer(line, static_cast<int64_t>(length));
    }
    done += got;
    if (got % LineBytes != 0) break;  // a short line ends the data
  }
}

TIdMessageEncoderInfoMIME::TIdMessageEncoderInfoMIME() {
  SetWriterClass(MessageEncoderClassOf<TIdMessageEncoderMIME>());
}

void TIdMessageEncoderInfoMIME::PrepareContentType(const TIdMessagePartCounts& counts,
                                                   std::string& contentType) const {
  if (counts.RelatedPartTotal > 0) {
    contentType = std::string("multipart/related; type=\"multipart/alternative\"; boundary=\"") +
                  RelatedBoundary + "\"";
  } else if (counts.AttachmentTotal > 0) {
    contentType = std::string("multipart/mixed; boundary=\"") + MixedBoundary + "\"";
  } else if (counts.TextPartTotal > 0) {
    contentType = std::string("multipart/alternative; boundary=\"") + MixedBoundary + "\"";
  }
}
