#pragma once
// The "MIME" attachment encoding: base64 lines of 76 characters (57 bytes), and the multipart
// content type of a message that has parts.

#include "coder/IdMessageCoder.h"

// Writes the source as base64 lines of 76 characters, the last one shorter, each ending in CR LF.
// An empty source writes nothing. Filename and PermissionCode are not used.
class TIdMessageEncoderMIME : public TIdMessageEncoder {
 public:
  static constexpr int64_t LineBytes = 57;

  explicit TIdMessageEncoderMIME(TComponent* owner = nullptr) : TIdMessageEncoder(owner) {}
  std::string ClassName() const override { return "TIdMessageEncoderMIME"; }

  void WriteEncoded(TStream& source, TStream& dest) override;
};

// The "MIME" entry: sets the multipart content type that fits the part counts (related, then
// mixed, then alternative); leaves the content type alone when there are no parts.
class TIdMessageEncoderInfoMIME : public TIdMessageEncoderInfo {
 public:
  TIdMessageEncoderInfoMIME();
  void PrepareContentType(const TIdMessagePartCounts& counts,
                          std::string& contentType) const override;
};
