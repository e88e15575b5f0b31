// The base64, uuencode and xxencode encoders: alphabets, padding, the maxBytes rules and where
// the source is left.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "EncoderTestSupport.h"
#include "coder/IdCoder3to4.h"

namespace {

// One whole-text case: encoderClass is a factory for the encoder under test, input holds raw bytes
// and expected the full output.
struct TextCase {
  const char* name;
  TIdEncoderClass encoderClass;
  std::string input;
  std::string expected;
};

// Test listings show a case by its name, not as a dump of its bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class EncodeTextTest : public ::testing::TestWithParam<TextCase> {};

// EncodeTextOnce makes an encoder from the class and encodes all of the input in one call.
TEST_P(EncodeTextTest, EncodesWholeText) {
  const TextCase& c = GetParam();
  EXPECT_EQ(TIdEncoder::EncodeTextOnce(c.encoderClass, c.input), c.expected);
}

// Cases cover each remainder modulo 3: one byte gives two characters plus two fill characters, and
// two bytes give three plus one. UUE and XXE output starts with a length character before the
// groups, so even empty input yields one character.
INSTANTIATE_TEST_SUITE_P(
    Alphabets, EncodeTextTest,
    ::testing::Values(
        TextCase{"Base64Empty", EncoderClassOf<TIdEncoderMIME>(), "", ""},
        TextCase{"Base64OneByte", EncoderClassOf<TIdEncoderMIME>(), "f", "Zg=="},
        TextCase{"Base64TwoBytes", EncoderClassOf<TIdEncoderMIME>(), "fo", "Zm8="},
        TextCase{"Base64Group", EncoderClassOf<TIdEncoderMIME>(), "foo", "Zm9v"},
        TextCase{"Base64SixBytes", EncoderClassOf<TIdEncoderMIME>(), "foobar", "Zm9vYmFy"},
        TextCase{"Base64HighBits", EncoderClassOf<TIdEncoderMIME>(),
                 std::string("\xFF\xFE\xFD\x00", 4), "//79AA=="},
        TextCase{"Base64Big5", EncoderClassOf<TIdEncoderMIME>(), "\xA4\xA4\xA4\xE5", "pKSk5Q=="},
        TextCase{"UUEOneByte", EncoderClassOf<TIdEncoderUUE>(), "A", "!00``"},
        TextCase{"UUEGroup", EncoderClassOf<TIdEncoderUUE>(), "Cat", "#0V%T"},
        TextCase{"UUEEmpty", EncoderClassOf<TIdEncoderUUE>(), "", "`"},
        TextCase{"UUEZeros", EncoderClassOf<TIdEncoderUUE>(), std::string(3, '\0'), "#````"},
        TextCase{"XXEOneByte", EncoderClassOf<TIdEncoderXXE>(), "A", "-EE++"},
        TextCase{"XXEEmpty", EncoderClassOf<TIdEncoderXXE>(), "", "+"},
        TextCase{"XXEGroup", EncoderClassOf<TIdEncoderXXE>(), "Cat", "1Eq3o"}),
    [](const ::testing::TestParamInfo<TextCase>& tested) {
      // Test names come from the case names, so each must be unique and a valid identifier.
      return std::string(tested.param.name);
    });

// EncodeGroup maps three bytes to four characters of six bits each, high bits first; all-zero
// bytes give four of table[0] and 0xFF bytes four of table[63]. The UUE group carries no length
// character ("0V%T" against "#0V%T").
TEST(EncodeGroupTest, FollowsTheBitLayout) {
  TIdEncoderMIME mime;
  EXPECT_EQ(mime.EncodeGroup('M', 'a', 'n'), "TWFu");
  EXPECT_EQ(mime.EncodeGroup(0, 0, 0), "AAAA");
  EXPECT_EQ(mime.EncodeGroup(0xFF, 0xFF, 0xFF), "////");
  TIdEncoderUUE uue;
  EXPECT_EQ(uue.EncodeGroup('C', 'a', 't'), "0V%T");
}

// An alphabet of the family's own making (here base64 reversed) is used as given.
class TReversedEncoder : public TIdEncoder3to4 {
 public:
  // Any 64-character table may be set; here it is the MIME table read backwards.
  explicit TReversedEncoder(TComponent* owner = nullptr) : TIdEncoder3to4(owner) {
    SetCodingTable(std::string(MIMECodingTable().rbegin(), MIMECodingTable().rend()));
  }
};

// The whole-text path (table look-ups over many groups) agrees with EncodeGroup for every byte
// value in every position of a group.
TEST(EncodeGroupTest, AgreesWithEncodeText) {
  TIdEncoderMIME mime;
  TIdEncoderUUE uue;
  TIdEncoderXXE xxe;
  TReversedEncoder reversed;
  // Each encoder gets 256 groups in which every byte value appears in every position: i, 255-i,
  // and i*7 modulo 256, which also covers all 256 values because 7 is odd.
  for (TIdEncoder3to4* encoder :
       std::initializer_list<TIdEncoder3to4*>{&mime, &uue, &xxe, &reversed}) {
    std::string bytes;
    std::string expected;
    for (int i = 0; i < 256; ++i) {
      const auto b1 = static_cast<uint8_t>(i);
      const auto b2 = static_cast<uint8_t>(255 - i);
      const auto b3 = static_cast<uint8_t>(i * 7);
      bytes += {static_cast<char>(b1), static_cast<char>(b2), static_cast<char>(b3)};
      expected += encoder->EncodeGroup(b1, b2, b3);
    }
    TIdReadMemoryStream source(bytes.data(), static_cast<int64_t>(bytes.size()));
    // UU-style encoders start each EncodeFromStream result with a length character, which is
    // stripped so only the groups are compared.
    const bool lengthChar = dynamic_cast<TIdEncoderUUEBase*>(encoder) != nullptr;
    std::string groups;
    while (source.Position() < source.Size()) {
      // 63 is a multiple of 3 and within the UU limit, so each call takes 21 whole groups. The 768
      // bytes give 12 calls of 63 bytes and a last call of 12 bytes, all without padding.
      const std::string part = encoder->EncodeFromStream(source, 63);
      groups += lengthChar ? part.substr(1) : part;
    }
    EXPECT_EQ(groups, expected) << encoder->ClassName();
  }
  // This confirms that EncodeText uses the table set in the constructor.
  EXPECT_EQ(reversed.EncodeText("foo"), "mZCQ");
}

// Index 45 gives the length characters of a full 45-byte line, 'M' for UUE and 'h' for XXE, as the
// framing tests expect.
TEST(EncoderPropertiesTest, AlphabetsAndPadding) {
  TIdEncoderMIME mime;
  TIdEncoderUUE uue;
  TIdEncoderXXE xxe;
  EXPECT_EQ(mime.FillChar(), '=');
  EXPECT_EQ(uue.FillChar(), '`');
  EXPECT_EQ(xxe.FillChar(), '+');
  ASSERT_EQ(uue.CodingTable().size(), 64u);
  EXPECT_EQ(uue.CodingTable()[1], '!');
  EXPECT_EQ(uue.CodingTable()[63], '_');
  EXPECT_EQ(uue.CodingTable()[45], 'M');
  EXPECT_EQ(xxe.CodingTable()[45], 'h');
}

TEST(EncoderPropertiesTest, FillCharIsUsedForPadding) {
  TIdEncoderMIME mime;
  // SetFillChar changes only the padding: "fo" needs one fill character and "f" needs two.
  mime.SetFillChar('*');
  EXPECT_EQ(mime.EncodeText("fo"), "Zm8*");
  EXPECT_EQ(mime.EncodeText("f"), "Zg**");
}

// 57 bytes make 19 groups, or 76 characters. The remaining 43 bytes make 15 groups, or 60
// characters, the last two of them fill. An exhausted source yields "". Because the first part
// ends on a group boundary, the joined text still decodes under strict base64.
TEST(EncodeFromStreamTest, ConsumesAtMostMaxBytesAndLeavesTheRest) {
  const std::string bytes = RandomBytes(100, 7);
  TIdReadMemoryStream source(bytes.data(), 100);
  TIdEncoderMIME mime;

  const std::string first = mime.EncodeFromStream(source, 57);
  EXPECT_EQ(first.size(), 76u);
  EXPECT_EQ(source.Position(), 57);
  const std::string second = mime.EncodeFromStream(source, 57);
  EXPECT_EQ(second.size(), 60u);
  EXPECT_EQ(second.substr(58), "==");
  EXPECT_EQ(source.Position(), 100);
  EXPECT_EQ(mime.EncodeFromStream(source, 57), "");

  EXPECT_EQ(first + second,
            mime.EncodeText(bytes.substr(0, 57)) + mime.EncodeText(bytes.substr(57)));
  EXPECT_EQ(IndependentDecode("base64", first + second), bytes);
}

// Encoding starts at position 2, so only "Cat" is read: a length character and one group.
TEST(EncodeFromStreamTest, StartsAtTheCurrentPosition) {
  const std::string bytes = "xxCat";
  TIdReadMemoryStream source(bytes.data(), 5);
  source.SetPosition(2);
  TIdEncoderUUE uue;
  EXPECT_EQ(uue.EncodeFromStream(source, 45), "#0V%T");
}

// available is the number of bytes after position 1, maxBytes the amount asked for, and message
// the exact text expected.
struct RefusalCase {
  const char* name;
  TIdEncoderClass encoderClass;
  size_t available;
  int32_t maxBytes;
  const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// A refused call reads nothing: the source stays where it was.
TEST_P(RefusalTest, RaisesAndReadsNothing) {
  const RefusalCase& c = GetParam();
  // One extra byte, skipped by SetPosition(1), leaves exactly available bytes ahead.
  const std::string bytes = RandomBytes(c.available + 1, 3);
  TIdReadMemoryStream source(bytes.data(), static_cast<int64_t>(bytes.size()));
  source.SetPosition(1);
  std::unique_ptr<TIdEncoder> encoder = c.encoderClass(nullptr);
  EXPECT_THAT([&] { encoder->EncodeFromStream(source, c.maxBytes); },
              ::testing::ThrowsMessage<EIdException>(::testing::StrEq(c.message)));
  // The position is unchanged, so a refusal consumes nothing.
  EXPECT_EQ(source.Position(), 1);
}

// A maxBytes that is not a multiple of 3 is refused even when fewer bytes remain (4 against 2).
// The 63-byte limit applies to UUE and XXE, and NoLimit does not lift it.
INSTANTIATE_TEST_SUITE_P(
    Rules, RefusalTest,
    ::testing::Values(RefusalCase{"UnevenWithFewerBytes", EncoderClassOf<TIdEncoderMIME>(), 2, 4,
                                  "Uneven size in Encode."},
                      RefusalCase{"UnevenBase64", EncoderClassOf<TIdEncoderMIME>(), 100, 58,
                                  "Uneven size in Encode."},
                      RefusalCase{"UnevenUUE", EncoderClassOf<TIdEncoderUUE>(), 100, 44,
                                  "Uneven size in Encode."},
                      RefusalCase{"UUEMoreThan63", EncoderClassOf<TIdEncoderUUE>(), 66, 66,
                                  "Line size exceeds 63 bytes in Encode."},
                      RefusalCase{"XXENoLimitOver63", EncoderClassOf<TIdEncoderXXE>(), 64,
                                  TIdEncoder::NoLimit, "Line size exceeds 63 bytes in Encode."}),
    [](const ::testing::TestParamInfo<RefusalCase>& tested) {
      return std::string(tested.param.name);
    });

// Asking for 99 with 63 remaining is accepted because the limit counts the bytes actually taken:
// 63 bytes make 21 groups, 84 characters, with length character table[63].
TEST(EncodeFromStreamTest, UULineLimitCountsWhatRemainsNotWhatIsAsked) {
  TIdEncoderUUE uue;
  const std::string bytes = RandomBytes(63, 11);
  TIdReadMemoryStream source(bytes.data(), 63);
  const std::string line = uue.EncodeFromStream(source, 99);
  EXPECT_EQ(line[0], '_');
  EXPECT_EQ(line.size(), 1u + 84u);
  EXPECT_EQ(IndependentDecode("uu", line + "\r\n"), bytes);
}

// 100 bytes make 34 groups, or 136 characters, and EncodeTextOnce inserts no line breaks.
TEST(EncodeTextOnceTest, LongTextIsOneUnbrokenLine) {
  const std::string text(100, 'a');
  const std::string encoded = TIdEncoder::EncodeTextOnce<TIdEncoderMIME>(text);
  EXPECT_EQ(encoded.size(), 136u);
  EXPECT_EQ(encoded.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(IndependentDecode("base64", encoded), text);
}

// Every remainder modulo 3 and both alphabets' full range, against Python's decoders.
TEST(RoundTripTest, RandomBytesDecodeBack) {
  // Sizes cover each remainder modulo 3 and the UU line sizes 44, 45, 62 and 63; each result is
  // one line, closed with CR LF for the decoder.
  for (size_t size : {1u, 2u, 3u, 4u, 5u, 44u, 45u, 62u, 63u}) {
    const std::string bytes = RandomBytes(size, static_cast<uint32_t>(size));
    EXPECT_EQ(IndependentDecode("uu", TIdEncoder::EncodeTextOnce<TIdEncoderUUE>(bytes) + "\r\n"),
              bytes)
        << size;
    EXPECT_EQ(IndependentDecode("xx", TIdEncoder::EncodeTextOnce<TIdEncoderXXE>(bytes) + "\r\n"),
              bytes)
        << size;
  }
  // 5000 bytes encoded as one text decode under strict mode only if padding appears solely at the
  // end.
  const std::string big = RandomBytes(5000, 99);
  EXPECT_EQ(IndependentDecode("base64", TIdEncoder::EncodeTextOnce<TIdEncoderMIME>(big)), big);
}

}  // namespace
