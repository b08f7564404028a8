/*
 * Checks how CR LF lines are cut from reads of any size and how an unfinished rest is carried over
 * or refused. Feed plays the receiving loop: Append one read, call NextLine until it gives null,
 * then Keep the rest for the next read. The limit test calls Append directly to look at its
 * result.
 */
#include "net/line_framer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmo {
namespace {

struct FramingCase {
  const char* name;
  std::vector<std::string> reads;
  std::vector<std::string> lines;
  std::string pending;
};

// Returns copies of the lines from all reads in order. Each line must also be followed by a zero
// byte, so callers can use it as a C string as well as by length.
std::vector<std::string> Feed(LineFramer& framer, const std::vector<std::string>& reads) {
  std::vector<std::string> lines;
  for (const std::string& read : reads) {
    EXPECT_EQ(framer.Append(read.data(), read.size()), LineFramer::AppendResult::kOk);
    size_t length = 0;
    while (char* line = framer.NextLine(length)) {
      EXPECT_EQ(line[length], '\0');
      lines.emplace_back(line, length);
    }
    framer.Keep();
  }
  return lines;
}

TEST(LineFramer, CutsCrLfLinesAcrossReads) {
  const std::vector<FramingCase> cases = {
      {"split line", {"+OK hel", "lo\r\n"}, {"+OK hello"}, ""},
      {"two lines in one read", {"+OK a\r\n+OK b\r\n"}, {"+OK a", "+OK b"}, ""},
      {"lone LF stays inside", {"a\nb\r\n"}, {"a\nb"}, ""},
      {"LF alone does not end a line", {"a\n", "b\n"}, {}, "a\nb\n"},
      {"CR at the end of a read", {"one\r", "\ntwo\r\n"}, {"one", "two"}, ""},
      {"CR without LF stays", {"a\rb\r\n"}, {"a\rb"}, ""},
      {"empty lines", {"\r\n\r\n.\r\n"}, {"", "", "."}, ""},
      {"rest kept as pending", {"x\r\ny", "z"}, {"x"}, "yz"},
      {"one byte at a time", {"a", "b", "\r", "\n", "c"}, {"ab"}, "c"},
  };
  for (const FramingCase& c : cases) {
    SCOPED_TRACE(c.name);
    LineFramer framer;
    EXPECT_EQ(Feed(framer, c.reads), c.lines);
    // Only the size of the rest is compared: for "x\r\ny" and "z" it is 2.
    EXPECT_EQ(framer.PendingSize(), c.pending.size());
  }
}

TEST(LineFramer, DeliversHugeLineWhole) {
  LineFramer framer;
  const std::string chunk(32768, 'x');
  std::vector<std::string> reads(300, chunk);  // about 10 MB
  reads.push_back("\r\nnext\r\n");
  const std::vector<std::string> lines = Feed(framer, reads);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), chunk.size() * 300);
  EXPECT_EQ(lines[1], "next");
}

TEST(LineFramer, RefusesPendingLineOverTheLimit) {
  LineFramer framer(10);
  EXPECT_EQ(framer.Append("12345", 5), LineFramer::AppendResult::kOk);
  EXPECT_EQ(framer.Append("67890", 5), LineFramer::AppendResult::kOk);
  // The limit is inclusive: 5 + 5 = 10 bytes are accepted and the eleventh is refused.
  EXPECT_EQ(framer.Append("1", 1), LineFramer::AppendResult::kTooLong);
  // Delivered lines do not count against the limit.
  LineFramer other(10);
  EXPECT_EQ(other.Append("123456\r\n", 8), LineFramer::AppendResult::kOk);
  size_t length = 0;
  ASSERT_NE(other.NextLine(length), nullptr);
  // By now 16 bytes have been appended, but only these 8 are unfinished, which is within 10.
  EXPECT_EQ(other.Append("abcdefgh", 8), LineFramer::AppendResult::kOk);
}

}  // namespace
}  // namespace velmo
