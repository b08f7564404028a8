#include "mime/transfer.h"

#include <gtest/gtest.h>

#include <random>

namespace velmo {
namespace {

struct Pair {
  std::string in;
  std::string out;
};

TEST(Base64, EncodesWithPaddingAndNoLineBreaks) {
  const Pair cases[] = {{"", ""},
                        {"f", "Zg=="},
                        {"fo", "Zm8="},
                        {"foo", "Zm9v"},
                        {"foob", "Zm9vYg=="},
                        {"fooba", "Zm9vYmE="},
                        {"foobar", "Zm9vYmFy"},
                        {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (const Pair& c : cases) EXPECT_EQ(Base64Encode(c.in), c.out) << c.in;
  EXPECT_EQ(Base64Encode(std::string(300, 'x')).find('\n'), std::string::npos);
}

TEST(Base64, DecodesLeniently) {
  const Pair cases[] = {
      {"Zm9vYmFy", "foobar"},
      {"Zm9v\r\n YmE=", "fooba"},                 // white space anywhere, stop at "="
      {"Zm\t9vYg==Zm9v", "foob"},                 // nothing after the first "="
      {"Zm9vYmF", "foob\x61"},                    // three trailing sextets give two bytes
      {"Zm9vY", "foo"},                           // a single trailing sextet gives nothing
      {"Zm9v!!!!", std::string("foo\0\0\0", 6)},  // foreign characters count as zero
      {"", ""},
  };
  for (const Pair& c : cases) EXPECT_EQ(Base64Decode(c.in), c.out) << c.in;
}

TEST(QpEncode, HeaderModeEscapesEverySpecialByte) {
  EXPECT_EQ(QpEncode("a b\t=?_~\x7f\x80\xff\x01\r\n.", 0, false),
            "a=20b=09=3D=3F=5F~=7F=80=FF=01\r\n.");
  EXPECT_EQ(QpEncode(std::string(200, 'a'), 0, false), std::string(200, 'a'));
}

TEST(QpEncode, BodyModeKeepsInnerSpacesOnly) {
  const Pair cases[] = {
      {"two words\r\n", "two words\r\n"},
      {"end \r\nnext", "end=20\r\nnext"},
      {"tabs \t \nx", "tabs=20=09=20\nx"},
      {"last word ", "last word=20"},  // the end of the text ends a line as well
      {"a = b?", "a =3D b=3F"},
  };
  for (const Pair& c : cases) EXPECT_EQ(QpEncode(c.in, 76, true), c.out) << c.in;
}

TEST(QpEncode, SoftBreaksKeepLinesWithinTheLimit) {
  const std::string text(100, 'a');
  EXPECT_EQ(QpEncode(text, 76, true), std::string(75, 'a') + "=\r\n" + std::string(25, 'a'));
  // A triplet that would reach the limit moves to the next line whole.
  EXPECT_EQ(QpEncode(std::string(72, 'a') + "\xe3" + "b", 76, false),
            std::string(72, 'a') + "=\r\n=E3b");
  EXPECT_EQ(QpEncode(std::string(71, 'a') + "\xe3" + "b", 76, false),
            std::string(71, 'a') + "=E3b=\r\n");
  // A hard line break resets the column; a CR alone never breaks.
  EXPECT_EQ(QpEncode(std::string(74, 'a') + "\r\n" + std::string(74, 'b'), 76, true),
            std::string(74, 'a') + "\r\n" + std::string(74, 'b'));
}

TEST(QpEncode, SoftBreakBeforeADotIsDotStuffedInBodies) {
  const std::string text = std::string(75, 'a') + ".end";
  EXPECT_EQ(QpEncode(text, 76, true), std::string(75, 'a') + "=\r\n..end");
  EXPECT_EQ(QpEncode(text, 76, false), std::string(75, 'a') + "=\r\n.end");
  // The stuffed dot counts as a column of the new line.
  const std::string encoded = QpEncode(std::string(75, 'a') + "." + std::string(80, 'b'), 76, true);
  EXPECT_EQ(encoded.substr(78), ".." + std::string(73, 'b') + "=\r\n" + std::string(7, 'b'));
}

TEST(QpEncode, RoundTripsAndRespectsTheLineLength) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::string bytes;
    const size_t length = rng() % 400;
    while (bytes.size() < length) {
      static const char* const kPieces[] = {" ", "\t", "\r\n", "\n", "a", "="};
      if (rng() % 3 == 0) {
        bytes += kPieces[rng() % 6];
        continue;
      }
      char c = static_cast<char>(rng());
      // Dot-stuffing is undone by the SMTP reader, not by QpDecode; a lone CR is not a line end.
      if (c == '.' || c == '\r') c = ',';
      bytes += c;
    }
    const std::string body = QpEncode(bytes, 76, true);
    EXPECT_EQ(QpDecode(body), bytes);
    size_t lineStart = 0;
    for (size_t i = 0; i < body.size(); ++i) {
      if (body[i] == '\n') {
        EXPECT_LE(i - lineStart, 77u);  // 76 characters and the CR
        lineStart = i + 1;
      }
    }
    EXPECT_EQ(QpDecode(QpEncode(bytes, 0, false)), bytes);
  }
}

TEST(QpDecode, SoftBreaksEscapesAndTruncation) {
  const Pair cases[] = {
      {"soft=\r\nbreak", "softbreak"},
      {"soft=\nbreak", "softbreak"},
      {"=41=4a=4A", "AJJ"},
      {"a=3", "a"},  // fewer than two characters after "=" end the output
      {"a=", "a"},
      {"a=\r", "a"},
      {"a=zzb", "a=zzb"},  // not an escape: kept as written
      {"x_y", "x_y"},
  };
  for (const Pair& c : cases) EXPECT_EQ(QpDecode(c.in), c.out) << c.in;
}

TEST(PercentCoding, EncodesAllButAlphanumericsAndDecodes) {
  EXPECT_EQ(PercentEncode("aZ09 -._~\xe6\x97"), "aZ09%20%2D%2E%5F%7E%E6%97");
  const Pair cases[] = {
      {"%E6%97%a5", "\xe6\x97\xa5"},
      {"a+b", "a+b"},
      {"C%2B%2B+x", "C+++x"},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%zz", "%zz"},
  };
  for (const Pair& c : cases) EXPECT_EQ(PercentDecode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace velmo
