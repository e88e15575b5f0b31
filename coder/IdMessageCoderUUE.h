#pragma once
// The "UUE" and "XXE" attachment encodings: a begin line with the permission code and the file
// name, lines of up to 45 bytes each led by a length character, and the closing lines.

#include "coder/IdCoder3to4.h"
#include "coder/IdMessageCoder.h"

// Writes "begin <PermissionCode> <Filename>", the encoded lines (45 bytes each, the last one
// shorter), a line holding the line encoder's FillChar, and "end". A CR or LF in Filename is
// written as "_" so that the name cannot break the begin line apart.
class TIdMessageEncoderUUEBase : public TIdMessageEncoder {
 public:
  static constexpr int32_t LineBytes = 45;

  std::string ClassName() const override { return "TIdMessageEncoderUUEBase"; }

  // The class of the line encoder (TIdEncoderUUE or TIdEncoderXXE).
  const TIdEncoderUUEBaseClass& LineEncoderClass() const { return lineEncoderClass_; }
  void SetLineEncoderClass(TIdEncoderUUEBaseClass lineEncoderClass) {
    lineEncoderClass_ = std::move(lineEncoderClass);
  }

  void WriteEncoded(TStream& source, TStream& dest) override;

 protected:
  explicit TIdMessageEncoderUUEBase(TComponent* owner = nullptr) : TIdMessageEncoder(owner) {}

 private:
  TIdEncoderUUEBaseClass lineEncoderClass_;
};

class TIdMessageEncoderUUE : public TIdMessageEncoderUUEBase {
 public:
  explicit TIdMessageEncoderUUE(TComponent* owner = nullptr);
  std::string ClassName() const override { return "TIdMessageEncoderUUE"; }
};

class TIdMessageEncoderXXE : public TIdMessageEncoderUUEBase {
 public:
  explicit TIdMessageEncoderXXE(TComponent* owner = nullptr);
  std::string ClassName() const override { return "TIdMessageEncoderXXE"; }
};

// The "UUE" and "XXE" entries; neither changes the content type.
class TIdMessageEncoderInfoUUE : public TIdMessageEncoderInfo {
 public:
  TIdMessageEncoderInfoUUE();
};

class TIdMessageEncoderInfoXXE : public TIdMessageEncoderInfo {
 public:
  TIdMessageEncoderInfoXXE();
};
