/*
 * Turns bytes into text with a 64-character alphabet, three input bytes to four characters, for
 * the base64 (MIME), UUE and XXE alphabets. Each encoder holds its alphabet and a fill character.
 * SetCodingTable also points it at a table of character pairs, one pair per 12-bit value, so
 * EncodeBytes writes two characters per lookup. EncodeFromStream works out how many bytes to take
 * from the stream's current position, reads them, and appends the encoded text. The UUE and XXE
 * encoders also put a length character in front of each line.
 */
#include "coder/IdCoder3to4.h"

#include <cstring>

namespace {

// Value 0 maps to a backquote and values 1 to 63 map to 33 to 95, so 1 gives '!' and 63 gives '_'.
std::string MakeUUETable() {
  std::string table(64, '\0');
  table[0] = '`';
  for (int v = 1; v < 64; ++v) table[v] = static_cast<char>(32 + v);
  return table;
}

}  // namespace

const std::string& MIMECodingTable() {
  static const std::string table =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  return table;
}

const std::string& UUECodingTable() {
  static const std::string table = MakeUUETable();
  return table;
}

const std::string& XXECodingTable() {
  static const std::string table =
      "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  return table;
}

// A single Read may return fewer bytes than asked for, so the loop reads again until it has count
// bytes, or until a read returns zero or less; the result can be short.
int64_t ReadUpTo(TStream& source, void* buffer, int64_t count) {
  char* out = static_cast<char*>(buffer);
  int64_t got = 0;
  while (got < count) {
    const int64_t n = source.Read(out + got, count - got);
    if (n <= 0) break;
    got += n;
  }
  return got;
}

// The string is resized first so that EncodeBytes can write straight into the space behind the
// existing text.
void AppendBase64(std::string& out, const uint8_t* in, size_t count) {
  // Immutable once made: EncodeBytes only reads it, from any thread.
  static const TIdEncoderMIME encoder;
  const size_t start = out.size();
  out.resize(start + TIdEncoder3to4::EncodedLength(count));
  encoder.EncodeBytes(in, count, out.data() + start);
}

// ---- TIdEncoder ----

std::string TIdEncoder::EncodeText(const std::string& text) {
  TIdReadMemoryStream source(text.data(), static_cast<int64_t>(text.size()));
  return EncodeFromStream(source, NoLimit);
}

std::string TIdEncoder::EncodeTextOnce(const TIdEncoderClass& encoderClass,
                                       const std::string& text) {
  // The encoder is made with no owner and is freed when this call returns.
  std::unique_ptr<TIdEncoder> encoder = encoderClass(nullptr);
  return encoder->EncodeText(text);
}

// ---- TIdEncoder3to4 ----

namespace {

template <class PairTable>
PairTable MakePairs(const std::string& table) {
  PairTable pairs{};
  // Entry v holds the characters for the high and low six bits of the 12-bit value v; for example,
  // v = 4095 gives table[63] twice.
  for (int v = 0; v < 4096; ++v) pairs[v] = {table[v >> 6], table[v & 63]};
  return pairs;
}

}  // namespace

void TIdEncoder3to4::SetCodingTable(const std::string& table) {
  // Clearing ownPairs_ before repointing pairs_ frees any custom table left from an earlier
  // alphabet.
  if (table.size() != 64) throw EIdException("Coding table must hold 64 characters.");
  codingTable_ = table;
  ownPairs_.reset();
  // The program's alphabets share one pair table each, built on first use.
  if (table == MIMECodingTable()) {
    static const auto mime = MakePairs<PairTable>(table);
    pairs_ = &mime;
  } else if (table == UUECodingTable()) {
    static const auto uue = MakePairs<PairTable>(table);
    pairs_ = &uue;
  } else if (table == XXECodingTable()) {
    static const auto xxe = MakePairs<PairTable>(table);
    pairs_ = &xxe;
  } else {
    ownPairs_ = std::make_unique<PairTable>(MakePairs<PairTable>(table));
    pairs_ = ownPairs_.get();
  }
}

std::string TIdEncoder3to4::EncodeGroup(uint8_t b1, uint8_t b2, uint8_t b3) const {
  const std::string& t = codingTable_;
  std::string group(4, '\0');
  group[0] = t[b1 >> 2];
  // For "Man" (77, 97, 110) the four indices are 19, 22, 5 and 46, which gives "TWFu" in the MIME
  // alphabet.
  group[1] = t[((b1 << 4) | (b2 >> 4)) & 63];
  group[2] = t[((b2 << 2) | (b3 >> 6)) & 63];
  group[3] = t[b3 & 63];
  return group;
}

size_t TIdEncoder3to4::EncodeBytes(const uint8_t* in, size_t count, char* out) const {
  char* o = out;
  const uint8_t* p = in;
  const PairTable& pairs = *pairs_;
  for (size_t groups = count / 3; groups > 0; --groups) {
    // The three bytes are packed into 24 bits, and the upper and lower 12 bits each pick one pair
    // of characters.
    const uint32_t v = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    std::memcpy(o, pairs[v >> 12].data(), 2);
    std::memcpy(o + 2, pairs[v & 0xFFF].data(), 2);
    p += 3;
    o += 4;
  }
  const size_t rest = count % 3;
  if (rest > 0) {
    // A single leftover byte 'M' (77) gives indices 19 and 16, so "TQ==" with '=' as the fill
    // character; two leftover bytes give three characters and one fill.
    const uint32_t v = (uint32_t{p[0]} << 16) | (rest == 2 ? uint32_t{p[1]} << 8 : 0);
    o[0] = codingTable_[v >> 18];
    o[1] = codingTable_[(v >> 12) & 63];
    o[2] = rest == 2 ? codingTable_[(v >> 6) & 63] : fillChar_;
    o[3] = fillChar_;
    o += 4;
  }
  return static_cast<size_t>(o - out);
}

int64_t TIdEncoder3to4::BytesToTake(TStream& source, int32_t maxBytes) {
  // A limit has to be a multiple of three so that no padding falls in the middle of the output;
  // the count is clamped to what is left in the stream and is never negative.
  if (maxBytes != NoLimit && maxBytes % 3 > 0) throw EIdException("Uneven size in Encode.");
  int64_t n = source.Size() - source.Position();
  if (maxBytes != NoLimit && maxBytes < n) n = maxBytes;
  return n > 0 ? n : 0;
}

int64_t TIdEncoder3to4::ReadAndEncode(TStream& source, int64_t count, std::string& result) const {
  if (count <= 0) return 0;
  // The return value is the number of bytes actually read, which callers use instead of count.
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[static_cast<size_t>(count)]);
  // One read normally delivers everything; a source that ends early (a file cut short meanwhile)
  // gives what it has, and only those bytes are encoded.
  const int64_t got = ReadUpTo(source, bytes.get(), count);
  const size_t start = result.size();
  result.resize(start + EncodedLength(static_cast<size_t>(got)));
  EncodeBytes(bytes.get(), static_cast<size_t>(got), result.data() + start);
  return got;
}

std::string TIdEncoder3to4::EncodeFromStream(TStream& source, int32_t maxBytes) {
  const int64_t n = BytesToTake(source, maxBytes);
  std::string result;
  ReadAndEncode(source, n, result);
  return result;
}

// ---- the alphabets ----

TIdEncoderMIME::TIdEncoderMIME(TComponent* owner) : TIdEncoder3to4(owner) {
  SetCodingTable(MIMECodingTable());
  SetFillChar('=');
}

std::string TIdEncoderUUEBase::EncodeFromStream(TStream& source, int32_t maxBytes) {
  const int64_t n = BytesToTake(source, maxBytes);
  // The length character indexes the alphabet: more than 63 bytes cannot be announced.
  if (n > MaxLineBytes) throw EIdException("Line size exceeds 63 bytes in Encode.");
  // The first character is a placeholder, filled in after reading so that it gives the number of
  // bytes actually consumed.
  std::string result(1, '\0');
  const int64_t consumed = ReadAndEncode(source, n, result);
  result[0] = CodingTable()[static_cast<size_t>(consumed)];
  return result;
}

TIdEncoderUUE::TIdEncoderUUE(TComponent* owner) : TIdEncoderUUEBase(owner) {
  SetCodingTable(UUECodingTable());
  // The fill character is the alphabet's value-0 character: a backquote for UUE, and for XXE the
  // first character of its table.
  SetFillChar(CodingTable()[0]);
}

TIdEncoderXXE::TIdEncoderXXE(TComponent* owner) : TIdEncoderUUEBase(owner) {
  SetCodingTable(XXECodingTable());
  SetFillChar(CodingTable()[0]);
}
