// Quoted-printable: escapes, white space before line ends, soft line breaks and their count.

#include <gtest/gtest.h>

#include "EncoderTestSupport.h"
#include "coder/IdCoderQuotedPrintable.h"

namespace {

std::string QP(const std::string& text) {
  return TIdEncoder::EncodeTextOnce<TIdEncoderQuotedPrintable>(text);
}

std::string X(size_t n) { return std::string(n, 'x'); }

struct QPCase {
  const char* name;
  std::string input;
  std::string expected;
};

// Test listings show a case by its name, not as a dump of its bytes.
void PrintTo(const QPCase& c, std::ostream* os) { *os << c.name; }

class QuotedPrintableTest : public ::testing::TestWithParam<QPCase> {};

TEST_P(QuotedPrintableTest, Encodes) {
  const QPCase& c = GetParam();
  EXPECT_EQ(QP(c.input), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuotedPrintableTest,
    ::testing::Values(
        QPCase{"Empty", "", ""}, QPCase{"EqualsSign", "a=b", "a=3Db"},
        QPCase{"SpaceBeforeLineEnd", "x \r\n", "x=20\r\n"},
        QPCase{"TabBeforeBareLF", "x\t\n", "x=09\n"}, QPCase{"TabInsideLine", "x\ty", "x\ty"},
        QPCase{"SpaceInsideLine", "a b\r\n", "a b\r\n"},
        QPCase{"HighByteUpperCaseHex", "\xE9", "=E9"},
        QPCase{"NulByte", std::string(1, '\0'), "=00"}, QPCase{"Delete", "\x7F", "=7F"},
        QPCase{"ControlBytes", "\x01\x1F\x0B\x0C", "=01=1F=0B=0C"},
        QPCase{"PrintableRange", "!<>~.", "!<>~."},
        QPCase{"Big5Text", "\xA4\xA4\xA4\xE5\r\n", "=A4=A4=A4=E5\r\n"},
        QPCase{"TrailingSpace", "x ", "x=20"}, QPCase{"TrailingTab", "x\t", "x=09"},
        QPCase{"LongLineBrokenAt72", X(100) + "\r\n", X(72) + "=\r\n" + X(28) + "\r\n"},
        QPCase{"SeventyUnchanged", X(70) + "\r\n", X(70) + "\r\n"},
        QPCase{"SeventyOneUnchanged", X(71) + "\r\n", X(71) + "\r\n"},
        QPCase{"SoftBreakAfterLastByte", X(72), X(72) + "="},
        QPCase{"CountRestartsAfterLF", X(50) + "\r\n" + X(50) + "\r\n",
               X(50) + "\r\n" + X(50) + "\r\n"},
        QPCase{"EscapeCrossesTheLimit", X(70) + "\xE9\r\n", X(70) + "=E9=\r\n\r\n"},
        QPCase{"EscapeStartingAt71", X(71) + "\xE9" + "y", X(71) + "=E9=\r\ny"},
        QPCase{"SpaceBeforeSoftBreak", X(71) + " y", X(71) + " =\r\ny"},
        QPCase{"TwoSoftBreaks", X(150), X(72) + "=\r\n" + X(72) + "=\r\n" + X(6)}),
    [](const ::testing::TestParamInfo<QPCase>& tested) { return std::string(tested.param.name); });

// The input is read in blocks; a space that ends one block must still see the CR of the next.
TEST(QuotedPrintableBlocksTest, LookAheadCrossesBlockBoundaries) {
  // A space at offset 8191 (the last byte of the first block) followed by CR LF.
  std::string crafted;
  while (crafted.size() + 60 < 8191) crafted += X(57) + "\r\n";
  crafted += std::string(8191 - crafted.size(), 'x');
  crafted += " \r\n";
  ASSERT_EQ(crafted[8191], ' ');
  const std::string encoded = QP(crafted);
  EXPECT_NE(encoded.find("=20\r\n"), std::string::npos);
  EXPECT_EQ(encoded.find(" \r\n"), std::string::npos);
  EXPECT_EQ(IndependentDecode("qp", encoded), crafted);
}

TEST(QuotedPrintableBlocksTest, MaxBytesLimitsTheInput) {
  const std::string text = "a=b c\r\n";
  TIdReadMemoryStream source(text.data(), static_cast<int64_t>(text.size()));
  TIdEncoderQuotedPrintable qp;
  EXPECT_EQ(qp.EncodeFromStream(source, 4), "a=3Db=20");  // the space is the last byte taken
  EXPECT_EQ(source.Position(), 4);
  EXPECT_EQ(qp.EncodeFromStream(source, 1), "c");
  EXPECT_EQ(qp.EncodeFromStream(source, TIdEncoder::NoLimit), "\r\n");
  EXPECT_EQ(qp.EncodeFromStream(source, TIdEncoder::NoLimit), "");
}

// Every byte value, lines of every length around the soft-break limit: the result keeps lines at
// 76 characters or less, never ends a line in white space, and Python decodes it back.
TEST(QuotedPrintableRoundTripTest, DecodesBackAndKeepsLinesShort) {
  std::string input;
  for (int b = 0; b < 256; ++b) {
    if (b != '\r' && b != '\n') input += static_cast<char>(b);
  }
  input += "\r\n";
  for (size_t n = 60; n < 80; ++n) input += X(n - 1) + "\xE9\r\n" + X(n) + " \r\n";
  const std::string random = RandomBytes(3000, 5);
  for (char c : random) {
    if (c != '\r' && c != '\n') input += c;
  }
  input += "\r\n";

  const std::string encoded = QP(input);
  for (const std::string& line : SplitCrLfLines(encoded)) {
    EXPECT_LE(line.size(), 76u) << line;
    if (!line.empty()) {
      EXPECT_TRUE(line.back() != ' ' && line.back() != '\t') << line;
    }
    for (unsigned char c : line) EXPECT_TRUE((c >= 32 && c <= 126) || c == '\t') << line;
  }
  EXPECT_EQ(IndependentDecode("qp", encoded), input);
}

}  // namespace
