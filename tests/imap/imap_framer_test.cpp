/*
 * Checks that a server's byte stream is cut into the same lines and literals however it arrives in
 * blocks. The framer hands each finished line, without its CR LF, to a sink; the sink decides from
 * the line whether a literal follows and tells the framer its size before returning. The recorder
 * here does so and logs what it receives, and FeedAll turns a framing failure into its message.
 */
#include "imap/imap_framer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imap/imap_messages.h"
#include "imap/imap_text.h"

namespace velmo {
namespace {

// Records lines and literals; a line ending in "{n}" asks for n literal bytes.
class Recorder : public ImapFrameSink {
 public:
  explicit Recorder(ImapFramer& framer) : framer_(framer) {}
  void OnLine(std::string_view line) override {
    events.push_back("L:" + std::string(line));
    if (!line.empty() && line.back() == '}') {
      const size_t open = line.rfind('{');
      framer_.ExpectLiteral(std::stoull(std::string(line.substr(open + 1))));
      // Opens the literal's entry at once, so that bytes arriving in several pieces are joined in
      // it and a {0} literal still leaves an empty "T:".
      events.push_back("T:");
    }
  }
  void OnLiteralBytes(std::string_view bytes) override { events.back() += bytes; }
  std::vector<std::string> events;

 private:
  ImapFramer& framer_;
};

// The {12} literal includes its own CR LF, and the {5} one consists only of line ends, which must
// not be taken for the end of a line.
const std::string kStream =
    "* OK ready\r\n"
    "* 1 FETCH (UID 7 BODY[HEADER] {12}\r\nSubject: x\r\n)\r\n"
    "* 2 FETCH (UID 8 BODY[] {0}\r\n)\r\n"
    "* 3 FETCH (UID 9 BODY[] {5}\r\n\r\n\r\n\n)\r\n"
    "\r\n"
    "N1 OK done\r\n";
const std::vector<std::string> kEvents = {
    "L:* OK ready",
    "L:* 1 FETCH (UID 7 BODY[HEADER] {12}",
    "T:Subject: x\r\n",
    "L:)",
    "L:* 2 FETCH (UID 8 BODY[] {0}",
    "T:",
    "L:)",
    "L:* 3 FETCH (UID 9 BODY[] {5}",
    "T:\r\n\r\n\n",
    "L:)",
    "L:",
    "L:N1 OK done",
};

// Returns an empty string on success. Events recorded before a failure are handed out as well.
std::string FeedAll(const std::vector<std::string_view>& blocks, std::vector<std::string>& out,
                    size_t maxLine = kImapMaxLine) {
  ImapFramer framer(maxLine);
  Recorder recorder(framer);
  try {
    for (std::string_view block : blocks) framer.Feed(block, recorder);
  } catch (const ImapFailure& failure) {
    out = recorder.events;
    return failure.message;
  }
  out = recorder.events;
  return "";
}

TEST(ImapFramer, SameLinesAndLiteralsAtEverySplitPoint) {
  std::vector<std::string> events;
  EXPECT_EQ(FeedAll({kStream}, events), "");
  EXPECT_EQ(events, kEvents);
  // Every cut is tried, including those between CR and LF, inside a marker and inside a literal.
  for (size_t cut = 1; cut < kStream.size(); ++cut) {
    const std::string_view s(kStream);
    EXPECT_EQ(FeedAll({s.substr(0, cut), s.substr(cut)}, events), "");
    EXPECT_EQ(events, kEvents) << "split at " << cut;
  }
  std::vector<std::string_view> bytes;
  for (size_t i = 0; i < kStream.size(); ++i)
    bytes.push_back(std::string_view(kStream).substr(i, 1));
  EXPECT_EQ(FeedAll(bytes, events), "");
  EXPECT_EQ(events, kEvents);
}

TEST(ImapFramer, IncompleteInputWaitsForMore) {
  std::vector<std::string> events;
  // The CR alone does not finish the line, so nothing is reported yet.
  EXPECT_EQ(FeedAll({"* OK rea", "dy\r"}, events), "");
  EXPECT_TRUE(events.empty());
}

TEST(ImapFramer, FramingFaults) {
  // The line limit counts CR LF: "* OK 123456789" has 14 characters and just fits into 16, while
  // one more digit makes 17.
  const struct {
    std::string input;
    size_t maxLine;
    const char* error;
  } rows[] = {
      {"* OK bare\n", kImapMaxLine, imap_text::kBadFraming},
      {"\n", kImapMaxLine, imap_text::kBadFraming},
      {std::string("* OK a\0b\r\n", 11), kImapMaxLine, imap_text::kNulInResponse},
      {"* OK 123456789\r\n", 16, ""},  // exactly at the limit, CR LF included
      {"* OK 1234567890\r\n", 16, imap_text::kLineTooLong},
      {"* OK 1234567890123", 16, imap_text::kLineTooLong},  // refused before the LF
  };
  for (const auto& row : rows) {
    std::vector<std::string> events;
    EXPECT_EQ(FeedAll({row.input}, events, row.maxLine), row.error) << row.input;
  }
}

TEST(ImapFramer, LiteralBytesNeverEnterTheLineBuffer) {
  ImapFramer framer(64);
  Recorder recorder(framer);
  framer.Feed("* 1 FETCH (BODY[] {1000}\r\n", recorder);
  framer.Feed(std::string(1000, 'x'), recorder);  // far above the line limit: no failure
  EXPECT_EQ(framer.PendingLineSize(), 0u);
  // The "T:" mark and the 1000 literal bytes.
  EXPECT_EQ(recorder.events.back().size(), 1002u);
}

}  // namespace
}  // namespace velmo
