/*
 * Writes a source stream as one uuencoded or xxencoded block: a begin line with permission code
 * and file name, the encoded lines, then a closing line with the encoder's fill character and
 * "end". The UUE and XXE encoders share this writer and differ only in the line encoder their
 * constructors set, and each info class sets the writer class it makes.
 */
#include "writer/IdMessageCoderUUE.h"

#include <algorithm>

namespace {

constexpr int64_t kLinesPerBlock = 1024;

template <class TEncoder>
TIdEncoderUUEBaseClass LineEncoderClassOf() {
  return [](TComponent* owner) -> std::unique_ptr<TIdEncoderUUEBase> {
    return std::make_unique<TEncoder>(owner);
  };
}

}  // namespace

void TIdMessageEncoderUUEBase::WriteEncoded(TStream& source, TStream& dest) {
  source.SetPosition(0);

  std::string name = Filename();
  // A CR or LF in the file name would split the begin line in two, so each one becomes '_'.
  std::replace_if(name.begin(), name.end(), [](char c) { return c == '\r' || c == '\n'; }, '_');
  const std::string begin = "begin " + std::to_string(PermissionCode()) + " " + name + "\r\n";
  dest.WriteBuffer(begin.data(), static_cast<int64_t>(begin.size()));

  std::unique_ptr<TIdEncoderUUEBase> encoder = lineEncoderClass_(nullptr);
  const int64_t size = source.Size();
  if (size > 0) {
    const int64_t blockBytes = std::min(size, LineBytes * kLinesPerBlock);
    std::unique_ptr<uint8_t[]> block(new uint8_t[static_cast<size_t>(blockBytes)]);
    TIdReadMemoryStream view;
    int64_t done = 0;
    while (done < size) {
      const int64_t got = ReadBlock(source, block.get(), std::min(blockBytes, size - done));
      if (got == 0) break;  // the source ended before the size it announced
      view.SetPointer(block.get(), got);
      while (view.Position() < got) {
        std::string line = encoder->EncodeFromStream(view, LineBytes);
        line += "\r\n";
        dest.WriteBuffer(line.data(), static_cast<int64_t>(line.size()));
      }
      done += got;
      if (got % LineBytes != 0) break;  // a short line ends the data
    }
  }

  // This is written even for an empty source, so the block always has its begin line,
  // fill-character line and end line.
  const std::string closing = std::string(1, encoder->FillChar()) + "\r\nend\r\n";
  dest.WriteBuffer(closing.data(), static_cast<int64_t>(closing.size()));
}

TIdMessageEncoderUUE::TIdMessageEncoderUUE(TComponent* owner) : TIdMessageEncoderUUEBase(owner) {
  SetLineEncoderClass(LineEncoderClassOf<TIdEncoderUUE>());
}

TIdMessageEncoderXXE::TIdMessageEncoderXXE(TComponent* owner) : TIdMessageEncoderUUEBase(owner) {
  SetLineEncoderClass(LineEncoderClassOf<TIdEncoderXXE>());
}

TIdMessageEncoderInfoUUE::TIdMessageEncoderInfoUUE() {
  SetWriterClass(MessageEncoderClassOf<TIdMessageEncoderUUE>());
}

TIdMessageEncoderInfoXXE::TIdMessageEncoderInfoXXE() {
  SetWriterClass(MessageEncoderClassOf<TIdMessageEncoderXXE>());
}

