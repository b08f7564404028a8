// The response reader: every value type, nesting, response codes, literals at every split of
// the stream and byte by byte, and each limit at its edge and one past.
#include "imap/imap_response.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imap/imap_framer.h"
#include "imap/imap_messages.h"
#include "imap/imap_text.h"

namespace velmo {
namespace {

void RenderTo(const ImapValue& v, std::string& out);

void RenderTo(const std::vector<ImapValue>& values, std::string& out) {
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out.push_back(' ');
    RenderTo(values[i], out);
  }
}

void RenderTo(const ImapValue& v, std::string& out) {
  switch (v.kind) {
    case ImapValueKind::kAtom:
      out.append(v.text);
      break;
    case ImapValueKind::kNumber:
      out.append("#").append(std::to_string(v.number));
      break;
    case ImapValueKind::kQuoted:
      out.append("\"").append(v.text).append("\"");
      break;
    case ImapValueKind::kLiteral:
      out.append("{").append(std::to_string(v.number)).append("}").append(v.text);
      break;
    case ImapValueKind::kNil:
      out.append("NIL!");
      break;
    case ImapValueKind::kList:
      out.append("(");
      RenderTo(v.items, out);
      out.append(")");
      break;
  }
}

std::string Render(const std::vector<ImapValue>& values) {
  std::string out;
  RenderTo(values, out);
  return out;
}

std::string Render(const ImapResponse& r) {
  std::string out;
  if (r.kind == ImapResponseKind::kContinuation) return out.append("+|").append(r.text);
  if (r.kind == ImapResponseKind::kTagged)
    out.append("T:").append(r.tag);
  else
    out.append("*");
  if (r.number) out.append(":").append(std::to_string(*r.number));
  out.append(" ").append(r.name);
  if (!r.IsStatus()) return out.append(" ").append(Render(r.values));
  if (!r.code.empty()) {
    out.append(" [").append(r.code);
    if (!r.codeValues.empty()) out.append(" ").append(Render(r.codeValues));
    out.append("]");
  }
  return out.append(" |").append(r.text);
}

// Frames the stream, reads every response, accepts every literal; "E:<error>" on failure.
class Reading : public ImapFrameSink {
 public:
  explicit Reading(const ImapResponseLimits& limits = {}) : reader(limits) {}

  std::vector<std::string> Run(const std::vector<std::string_view>& blocks) {
    try {
      for (std::string_view block : blocks) framer_.Feed(block, *this);
    } catch (const ImapFailure& failure) {
      out.push_back(std::string("E:") + failure.message);
    }
    return out;
  }
  void OnLine(std::string_view line) override { Check(reader.AddLine(line)); }
  void OnLiteralBytes(std::string_view bytes) override { Check(reader.AddLiteralBytes(bytes)); }

  ImapResponseReader reader;
  std::vector<std::string> out;

 private:
  void Check(ImapRead state) {
    if (state == ImapRead::kLiteral) {
      framer_.ExpectLiteral(reader.LiteralSize());
      state = reader.AcceptLiteral();
    }
    if (state == ImapRead::kDone) out.push_back(Render(reader.Response()));
    if (state == ImapRead::kFailed) ImapFail(reader.Error());
  }
  ImapFramer framer_;
};

std::vector<std::string> ReadWhole(const std::string& stream,
                                   const ImapResponseLimits& limits = {}) {
  Reading reading(limits);
  return reading.Run({stream});
}

std::string ReadOne(const std::string& line, const ImapResponseLimits& limits = {}) {
  const std::vector<std::string> out = ReadWhole(line + "\r\n", limits);
  if (out.size() == 1) return out[0];
  return std::string("(results: ").append(std::to_string(out.size())).append(")");
}

TEST(ImapResponseTest, ReadsEveryValueType) {
  const struct {
    const char* line;
    const char* read;
  } cases[] = {
      {"* OK", "* OK |"},
      {"* OK IMAP4rev1 ready", "* OK |IMAP4rev1 ready"},
      {"* PREAUTH hello", "* PREAUTH |hello"},
      {"* BYE", "* BYE |"},
      {"N7 ok done", "T:N7 OK |done"},
      {"N2 NO [AUTHENTICATIONFAILED] Bad (really", "T:N2 NO [AUTHENTICATIONFAILED] |Bad (really"},
      {"* OK [UIDVALIDITY 3857529045] UIDs valid", "* OK [UIDVALIDITY #3857529045] |UIDs valid"},
      {"* OK [PERMANENTFLAGS (\\Deleted \\Seen \\*)] Limited",
       "* OK [PERMANENTFLAGS (\\Deleted \\Seen \\*)] |Limited"},
      {"* OK [ALERT] System is going down", "* OK [ALERT] |System is going down"},
      {"* OK [unknown text \"with ]\" end] x", "* OK [UNKNOWN text \"with ]\" end] |x"},
      // A code whose arguments are no values stays in the text.
      {"* NO [BAD \"open] x", "* NO |[BAD \"open] x"},
      {"+ go ahead", "+|go ahead"},
      {"+", "+|"},
      {"* CAPABILITY IMAP4rev1 UIDPLUS IDLE AUTH=PLAIN",
       "* CAPABILITY IMAP4rev1 UIDPLUS IDLE AUTH=PLAIN"},
      {"* 23 EXISTS", "*:23 EXISTS "},
      {"* 4294967295 EXPUNGE", "*:4294967295 EXPUNGE "},
      {"* SEARCH", "* SEARCH "},
      {"* SEARCH 2 84 882", "* SEARCH #2 #84 #882"},
      {"* SEARCH 18446744073709551615", "* SEARCH #18446744073709551615"},
      {"* LIST (\\HasNoChildren) \"/\" \"a \\\"b\\\" \\\\c\"",
       "* LIST (\\HasNoChildren) \"/\" \"a \"b\" \\c\""},
      {"* LIST () NIL INBOX", "* LIST () NIL! INBOX"},
      {"* LIST (\\Noselect) nil \"\"", "* LIST (\\Noselect) NIL! \"\""},
      {"* 12 FETCH (FLAGS (\\Seen) UID 7 BODY[HEADER.FIELDS (FROM TO)]<0> \"x\")",
       "*:12 FETCH (FLAGS (\\Seen) UID #7 BODY[HEADER.FIELDS (FROM TO)]<0> \"x\")"},
      {"* 1 FETCH (X (a (b (c)) d) Y)", "*:1 FETCH (X (a (b (c)) d) Y)"},
      {"* 1 FETCH (UID 12abc 007)", "*:1 FETCH (UID 12abc #7)"},
      {"* STATUS \"\xE6\x97\xA5\" (MESSAGES 2)", "* STATUS \"\xE6\x97\xA5\" (MESSAGES #2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadOne(c.line), c.read) << c.line;
}

TEST(ImapResponseTest, RefusesMalformedResponses) {
  const struct {
    const char* line;
    const char* error;
  } cases[] = {
      {"*", imap_text::kBadResponse},
      {"", imap_text::kBadResponse},
      {" OK", imap_text::kBadResponse},
      {"N1 FETCH (UID 1)", imap_text::kBadResponse},  // tagged data
      {"N(1 OK", imap_text::kBadResponse},
      {"* 1 FETCH (UID 1", imap_text::kBadResponse},  // list left open
      {"* 1 FETCH (UID 1))", imap_text::kBadResponse},
      {"* 1 FETCH (UID \"1)", imap_text::kBadQuoted},
      {"* LIST () \"/\" \"a\\b\"", imap_text::kBadQuoted},
      {"* LIST () \"/\" \"a\"b", imap_text::kBadResponse},
      {"* LIST () \"/\" a\tb", imap_text::kBadResponse},
      {"* 1 FETCH (BODY[HEADER {5}", imap_text::kBadResponse},
      {"* 1 FETCH (BODY[] {5} )", imap_text::kBadLiteral},
      {"* 1 FETCH (BODY[] {5a}", imap_text::kBadLiteral},
      {"* 1 FETCH (BODY[] {}", imap_text::kBadLiteral},
      {"* 1 FETCH (BODY[] {-1}", imap_text::kBadLiteral},
      {"* 1 FETCH (BODY[] {99999999999999999999}", imap_text::kBadLiteral},
      {"* SEARCH 18446744073709551616", imap_text::kNumberRange},
      {"* 4294967296 EXISTS", imap_text::kNumberRange},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadOne(c.line), std::string("E:") + c.error) << c.line;
}

const std::string kStream =
    "* 1 FETCH (UID 7 BODY[HEADER] {12}\r\nSubject: x\r\n)\r\n"
    "* 2 FETCH (UID 8 BODY[] {0}\r\n FLAGS ())\r\n"
    "* LIST () \"/\" {4}\r\na{b}\r\n"
    "* 3 FETCH (X {3}\r\n)\r\n {2}\r\n\r\n)\r\n"
    "N1 OK done\r\n";
const std::vector<std::string> kRead = {
    "*:1 FETCH (UID #7 BODY[HEADER] {12}Subject: x\r\n)",
    "*:2 FETCH (UID #8 BODY[] {0} FLAGS ())",
    "* LIST () \"/\" {4}a{b}",
    "*:3 FETCH (X {3})\r\n {2}\r\n)",
    "T:N1 OK |done",
};

TEST(ImapResponseTest, LiteralsReadAlikeAtEverySplit) {
  EXPECT_EQ(ReadWhole(kStream), kRead);
  for (size_t cut = 1; cut < kStream.size(); ++cut) {
    Reading reading;
    const std::string_view s(kStream);
    EXPECT_EQ(reading.Run({s.substr(0, cut), s.substr(cut)}), kRead) << cut;
  }
  Reading bytes;
  std::vector<std::string_view> blocks;
  for (size_t i = 0; i < kStream.size(); ++i)
    blocks.push_back(std::string_view(kStream).substr(i, 1));
  EXPECT_EQ(bytes.Run(blocks), kRead);
}

TEST(ImapResponseTest, TellsTheLiteralAndItsOwnerAndLetsItGoElsewhere) {
  ImapResponseReader reader;
  ASSERT_EQ(reader.AddLine("* 5 FETCH (UID 9 BODY[]<0> {6}"), ImapRead::kLiteral);
  EXPECT_EQ(reader.LiteralSize(), 6u);
  ASSERT_NE(reader.LiteralOwner(), nullptr);
  EXPECT_TRUE(reader.LiteralOwner()->IsAtom("body[]<0>"));
  EXPECT_EQ(reader.SkipLiteral(), ImapRead::kNeedLine);
  ASSERT_EQ(reader.AddLine(" FLAGS (\\Seen))"), ImapRead::kDone);
  const ImapResponse& r = reader.Response();
  EXPECT_EQ(r.FetchItem("uid")->Number32(), 9u);
  EXPECT_EQ(r.FetchItem("BODY[]<0>")->number, 6u);
  EXPECT_TRUE(HasAtom(r.FetchItem("FLAGS")->items, "\\SEEN"));
  EXPECT_EQ(r.FetchItem("RFC822.SIZE"), nullptr);

  // A line while literal bytes are due, and bytes beyond the literal, fail.
  ASSERT_EQ(reader.AddLine("* 6 FETCH (BODY[] {2}"), ImapRead::kLiteral);
  ASSERT_EQ(reader.AcceptLiteral(), ImapRead::kNeedLiteral);
  EXPECT_EQ(reader.AddLine(")"), ImapRead::kFailed);
  ASSERT_EQ(reader.AddLine("* 6 FETCH (BODY[] {2}"), ImapRead::kLiteral);
  ASSERT_EQ(reader.AcceptLiteral(), ImapRead::kNeedLiteral);
  EXPECT_EQ(reader.AddLiteralBytes("abc"), ImapRead::kFailed);
  // After a failure the next line starts afresh.
  EXPECT_EQ(reader.AddLine("* 7 EXISTS"), ImapRead::kDone);
}

std::string Nested(size_t depth) {
  return "* 1 FETCH " + std::string(depth, '(') + "x" + std::string(depth, ')');
}

TEST(ImapResponseTest, EveryLimitHoldsAtItsEdgeAndFailsOnePast) {
  ImapResponseLimits limits;
  limits.maxDepth = 4;
  limits.maxValues = 5;
  limits.maxLiteral = 10;
  limits.maxLiterals = 2;
  limits.maxText = 40;
  const auto fails = [](const std::string& read) { return read.rfind("E:", 0) == 0; };
  const auto read = [&](const std::string& stream) {
    const std::vector<std::string> out = ReadWhole(stream, limits);
    return out.empty() ? std::string() : out.back();
  };

  EXPECT_FALSE(fails(ReadOne(Nested(4), limits)));
  EXPECT_EQ(ReadOne(Nested(5), limits), std::string("E:") + imap_text::kNestingTooDeep);

  EXPECT_FALSE(fails(ReadOne("* SEARCH 1 2 3 4 5", limits)));
  EXPECT_EQ(ReadOne("* SEARCH 1 2 3 4 5 6", limits), std::string("E:") + imap_text::kTooManyValues);
  EXPECT_FALSE(fails(ReadOne("* 1 FETCH (A (B) C)", limits)));  // lists count too
  EXPECT_EQ(ReadOne("* 1 FETCH (A (B) C D)", limits),
            std::string("E:") + imap_text::kTooManyValues);
  EXPECT_EQ(read("* 1 FETCH (A B C D {1}\r\nx)\r\n"),
            std::string("E:") + imap_text::kTooManyValues);

  EXPECT_FALSE(fails(read("* 1 FETCH (B {10}\r\n0123456789)\r\n")));
  EXPECT_EQ(read("* 1 FETCH (B {11}\r\n01234567890)\r\n"),
            std::string("E:") + imap_text::kBadLiteral);
  EXPECT_FALSE(fails(read("* 1 FETCH (A {1}\r\nx B {1}\r\ny)\r\n")));
  EXPECT_EQ(read("* 1 FETCH ({1}\r\nx {1}\r\ny {1}\r\nz)\r\n"),
            std::string("E:") + imap_text::kBadLiteral);

  // The lines of one response together, literals not counted.
  const std::string forty = "* SEARCH " + std::string(31, 'a');
  EXPECT_FALSE(fails(ReadOne(forty, limits)));
  EXPECT_EQ(ReadOne(forty + "a", limits), std::string("E:") + imap_text::kResponseTooLong);
  EXPECT_FALSE(fails(read("* 1 FETCH (A {2}\r\nxx" + std::string(23, 'b') + ")\r\n")));
  EXPECT_EQ(read("* 1 FETCH (A {2}\r\nxx" + std::string(24, 'b') + ")\r\n"),
            std::string("E:") + imap_text::kResponseTooLong);
}

}  // namespace
}  // namespace velmo
