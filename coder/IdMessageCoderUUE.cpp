/*
 * Writes uuencode and xxencode attachments: a begin line, then each 45-byte line from ForEachLine,
 * pointed at through a memory view, encoded by a line encoder that puts the length character in
 * front, and a fill-character line with "end" to close. UUE and XXE differ only in the line
 * encoder class their constructors set.
 */
#include "coder/IdMessageCoderUUE.h"

#include <algorithm>

namespace {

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
  std::replace_if(
      name.begin(), name.end(), [](char c) { return c == '\r' || c == '\n'; }, '_');
  const std::string begin = "begin " + std::to_string(PermissionCode()) + " " + name + "\r\n";
  dest.WriteBuffer(begin.data(), static_cast<int64_t>(begin.size()));

  std::unique_ptr<TIdEncoderUUEBase> encoder = lineEncoderClass_(nullptr);
  TIdReadMemoryStream view;
  ForEachLine(source, LineBytes, [&](const uint8_t* bytes, size_t count) {
    view.SetPointer(bytes, static_cast<int64_t>(count));
    // 45 is a multiple of 3 and below 63, and the view holds at most 45 bytes, so neither size
    // error of the line encoder can be raised here.
    std::string line = encoder->EncodeFromStream(view, LineBytes);
    line += "\r\n";
    dest.WriteBuffer(line.data(), static_cast<int64_t>(line.size()));
  });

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
