#pragma once
// Transfer encoders that turn bytes into 7-bit text: the abstract encoder, the
// three-bytes-to-four-characters scheme and its three alphabets (base64, uuencode, xxencode).
//
// An encoder turns one run of bytes into one run of characters and nothing more: line layout and
// begin/end framing belong to the attachment encoders (coder/IdMessageCoder*).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Component.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

// A read-only byte stream over bytes that live elsewhere (a text, a block read from a file). No
// copy is made: the bytes must outlive the stream.
class TIdReadMemoryStream : public TCustomMemoryStream {
 public:
  TIdReadMemoryStream() = default;
  TIdReadMemoryStream(const void* data, int64_t size) : TCustomMemoryStream(data, size) {}
  std::string ClassName() const override { return "TIdReadMemoryStream"; }

  // Points the view at other bytes and back to position 0.
  void SetPointer(const void* data, int64_t size) { TCustomMemoryStream::SetPointer(data, size); }
};

// Reads `count` bytes into `buffer`, fewer only where the source ends; answers how many were read.
int64_t ReadUpTo(TStream& source, void* buffer, int64_t count);

class TIdEncoder;

// Makes an encoder of one class with the given owner (none: the caller owns it alone).
using TIdEncoderClass = std::function<std::unique_ptr<TIdEncoder>(TComponent* owner)>;

// The abstract transfer encoder. A plain component: making one touches no process-wide state.
class TIdEncoder : public TComponent {
 public:
  // The "no limit" value of maxBytes.
  static constexpr int32_t NoLimit = 2147483647;

  explicit TIdEncoder(TComponent* owner = nullptr) : TComponent(owner) {}
  std::string ClassName() const override { return "TIdEncoder"; }

  // Encodes the bytes from the source's current position: maxBytes of them, or all that remain
  // if fewer (NoLimit: all). The source is left after the bytes consumed.
  virtual std::string EncodeFromStream(TStream& source, int32_t maxBytes) = 0;

  // Encodes the bytes of `text` (read in place, not copied) as one unbroken result.
  std::string EncodeText(const std::string& text);

  // Makes an encoder of `encoderClass` with no owner, encodes `text` with it and frees it.
  static std::string EncodeTextOnce(const TIdEncoderClass& encoderClass, const std::string& text);

  template <class TEncoder>
  static std::string EncodeTextOnce(const std::string& text) {
    TEncoder encoder(nullptr);
    return encoder.EncodeText(text);
  }
};

// The three-bytes-to-four-characters scheme over a 64-character alphabet.
// Only the subclasses, which set the alphabet, are made.
class TIdEncoder3to4 : public TIdEncoder {
 public:
  std::string ClassName() const override { return "TIdEncoder3to4"; }

  // The alphabet: the character for the 6-bit value v is CodingTable()[v].
  const std::string& CodingTable() const { return codingTable_; }
  // The padding character of a final group of one or two bytes.
  char FillChar() const { return fillChar_; }
  void SetFillChar(char fillChar) { fillChar_ = fillChar; }

  // Raises EIdException "Uneven size in Encode." (reading nothing) when maxBytes is neither
  // NoLimit nor a multiple of 3.
  std::string EncodeFromStream(TStream& source, int32_t maxBytes) override;

  // The four characters of the bytes b1, b2, b3.
  std::string EncodeGroup(uint8_t b1, uint8_t b2, uint8_t b3) const;

  // Encodes `count` bytes at `in` into ((count + 2) / 3) * 4 characters at `out`, padding a final
  // group of one or two bytes with FillChar(); answers the number of characters written.
  size_t EncodeBytes(const uint8_t* in, size_t count, char* out) const;

  // Characters that `count` bytes encode to.
  static constexpr size_t EncodedLength(size_t count) { return (count + 2) / 3 * 4; }

 protected:
  explicit TIdEncoder3to4(TComponent* owner = nullptr) : TIdEncoder(owner) {}

  // Sets the alphabet (exactly 64 characters); only the constructors of the subclasses do.
  void SetCodingTable(const std::string& table);

  // The number of bytes a call with `maxBytes` takes from `source` (after the size rule).
  static int64_t BytesToTake(TStream& source, int32_t maxBytes);
  // Reads up to `count` bytes (fewer if the source ends first) and appends their encoding to
  // `result`; answers the number of bytes consumed.
  int64_t ReadAndEncode(TStream& source, int64_t count, std::string& result) const;

 private:
  std::string codingTable_;
  char fillChar_ = '=';
  // The two characters of every 12-bit value, so a group of three bytes costs two look-ups.
  // Shared for the program's alphabets; built and owned here for any other.
  using PairTable = std::array<std::array<char, 2>, 4096>;
  const PairTable* pairs_ = nullptr;
  std::unique_ptr<PairTable> ownPairs_;
};

// Base64 (the alphabet of RFC 2045, padding "=").
class TIdEncoderMIME : public TIdEncoder3to4 {
 public:
  explicit TIdEncoderMIME(TComponent* owner = nullptr);
  std::string ClassName() const override { return "TIdEncoderMIME"; }
};

// Uuencode and xxencode: a length character (the alphabet's character of the number of bytes
// consumed) in front of the groups. One call encodes at most 63 bytes: a call that would consume
// more raises EIdException "Line size exceeds 63 bytes in Encode." and reads nothing.
class TIdEncoderUUEBase : public TIdEncoder3to4 {
 public:
  static constexpr int32_t MaxLineBytes = 63;

  std::string ClassName() const override { return "TIdEncoderUUEBase"; }

  std::string EncodeFromStream(TStream& source, int32_t maxBytes) override;

 protected:
  explicit TIdEncoderUUEBase(TComponent* owner = nullptr) : TIdEncoder3to4(owner) {}
};

// Makes a line encoder of the uuencode family with the given owner.
using TIdEncoderUUEBaseClass = std::function<std::unique_ptr<TIdEncoderUUEBase>(TComponent* owner)>;

// Uuencode: value 0 is the grave accent, value v the character 32 + v; padding is the grave accent.
class TIdEncoderUUE : public TIdEncoderUUEBase {
 public:
  explicit TIdEncoderUUE(TComponent* owner = nullptr);
  std::string ClassName() const override { return "TIdEncoderUUE"; }
};

// Xxencode: "+-0-9A-Za-z"; padding is "+".
class TIdEncoderXXE : public TIdEncoderUUEBase {
 public:
  explicit TIdEncoderXXE(TComponent* owner = nullptr);
  std::string ClassName() const override { return "TIdEncoderXXE"; }
};

// Appends the base64 form of `count` bytes at `in` to `out`, padded with "=": the program's one
// base64 encoding, for callers that build text rather than read streams (encoded header words).
void AppendBase64(std::string& out, const uint8_t* in, size_t count);

// The alphabets, constant for the life of the program.
const std::string& MIMECodingTable();
const std::string& UUECodingTable();
const std::string& XXECodingTable();

// The encoder class of T, for the operations that take one.
template <class TEncoder>
TIdEncoderClass EncoderClassOf() {
  return [](TComponent* owner) -> std::unique_ptr<TIdEncoder> {
    return std::make_unique<TEncoder>(owner);
  };
}
