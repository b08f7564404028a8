#include "core/item_parse.h"

#include <gtest/gtest.h>

#include <random>

#include "alloc_failure.h"
#include "core/core_settings.h"
#include "core/header_access.h"

namespace velmo {
namespace {

// Joins lines with CR LF; the header's empty line is an empty string in the list.
std::string Msg(std::initializer_list<const char*> lines) {
  std::string text;
  for (const char* line : lines) text.append(line).append("\r\n");
  return text;
}

// A size of -1 means that no size is known. The final false marks a first parse; a reparse passes
// true, which matters for messages without a body.
MailItem Parsed(const std::string& text, std::int64_t size = -1) {
  MailItem item;
  ParseItemHeader(item, text, size, false);
  return item;
}

class KeepHeaderScope {
 public:
  explicit KeepHeaderScope(int on) { CurrentCoreSettings().ShowHeader = on; }
  // Resets to 0 and not to the earlier value, so these scopes must not be nested.
  ~KeepHeaderScope() { CurrentCoreSettings().ShowHeader = 0; }
};

TEST(HeaderAccess, FindsUnfoldsAndStopsAtTheBody) {
  const std::string text =
      Msg({"X-Fold: a", " b\tc", "\tdone", "subject: first", "X-Cont: v", " To: hidden", "To: one",
           "Subject: second", "To: two", "Lone: x\ny\rz", "", "To: in-body"});
  EXPECT_EQ(HeaderRaw(text, "X-Fold:"), "a b\tc\tdone");
  EXPECT_EQ(HeaderRaw(text, "Subject:"), "first");
  EXPECT_EQ(HeaderRaw(text, "To:"), "one");
  EXPECT_EQ(HeaderRawAll(text, "To:"), "one,two");
  EXPECT_EQ(HeaderRaw(text, "Lone:"), "x y z");
  EXPECT_EQ(HeaderRaw(text, "Missing:"), std::nullopt);
  EXPECT_EQ(HeaderRawAll(text, "Missing:"), std::nullopt);
  EXPECT_EQ(BodyOf(text), "To: in-body\r\n");
  EXPECT_EQ(BodyOf("No-Body: x\r\n"), "");
}

TEST(HeaderAccess, HeaderIntReadsDecimalOrFallsBack) {
  const std::string text = Msg({"A: 42", "B: -7 apples", "C: none", "D:", "E: 99999999999", ""});
  EXPECT_EQ(HeaderInt(text, "A:", 5), 42);
  // Reading stops at the first character that is not a digit, so trailing text does no harm.
  EXPECT_EQ(HeaderInt(text, "B:", 5), -7);
  EXPECT_EQ(HeaderInt(text, "C:", 5), 5);
  EXPECT_EQ(HeaderInt(text, "D:", 5), 5);
  // A number that is too large is clamped to the int maximum; the fallback is only for fields
  // without a number.
  EXPECT_EQ(HeaderInt(text, "E:", 5), 2147483647);
  EXPECT_EQ(HeaderInt(text, "Z:", 5), 5);
}

TEST(HeaderAccess, DisplayDecodesAndNeutralisesBidiControls) {
  // One encoded word whose text is folded in the middle, and a U+202E in a second field.
  const std::string text =
      Msg({"Subject: =?UTF-8?B?44GT44KT",
           " 44Gr44Gh44Gv?=", "X-Evil: =?UTF-8?B?YeKArmI=?=", "To: a@x", "To: b@x", ""});
  // The encoded word can be decoded only because unfolding joins its two halves without a space.
  EXPECT_EQ(HeaderDisplay(text, "Subject:", false), L"こんにちは");
  // The control character is replaced by a space, not dropped.
  EXPECT_EQ(HeaderDisplay(text, "X-Evil:", false), L"a b");
  // True joins all fields of that name with commas, false takes the first one.
  EXPECT_EQ(HeaderDisplay(text, "To:", true), L"a@x,b@x");
  EXPECT_EQ(HeaderDisplay(text, "To:", false), L"a@x");
}

TEST(ParseItemHeader, FillsDisplayFields) {
  const MailItem item =
      Parsed(Msg({"From: =?UTF-8?B?5bGx55Sw?= <yamada@example.jp>", "To: a@x", "Cc: c1@x",
                  "To: b@x", "Cc: c2@x", "Bcc: hidden@x", "Reply-To: r@x", "Subject: plain",
                  "Date: not a date", "Content-Type: text/plain", ""}),
             1234);
  EXPECT_EQ(item.From, L"山田 <yamada@example.jp>");
  EXPECT_EQ(item.To, L"a@x,b@x");
  EXPECT_EQ(item.Cc, L"c1@x,c2@x");
  EXPECT_EQ(item.Bcc, std::nullopt);
  EXPECT_EQ(item.ReplyTo, L"r@x");
  EXPECT_EQ(item.Date, L"not a date");
  EXPECT_EQ(item.Size, L"1234");
  EXPECT_EQ(item.Multipart, 0);
  EXPECT_EQ(item.ContentDisposition, std::nullopt);
}

// The disposition is kept for a single-part message only (a multipart's parts carry theirs).
TEST(ParseItemHeader, KeepsTheDispositionOfASinglePartMessage) {
  const char* disposition = "Content-Disposition: attachment; filename=\"notes.txt\"";
  EXPECT_EQ(Parsed(Msg({"Content-Type: text/plain", disposition, ""}), 10).ContentDisposition,
            L"attachment; filename=\"notes.txt\"");
  EXPECT_EQ(Parsed(Msg({"Content-Type: multipart/mixed; boundary=x", disposition, ""}), 10)
                .ContentDisposition,
            std::nullopt);
}

TEST(ParseItemHeader, CutsEveryStoredFieldAtACharacterBoundary) {
  struct Case {
    std::string subject;
    size_t expected;
  } cases[] = {
      {std::string(300000, 'a'), kMaxStoredFieldLength},
      {std::string(kMaxStoredFieldLength, 'a'), kMaxStoredFieldLength},
      // U+1F600 as a pair whose halves would straddle the limit: the pair goes whole.
      {std::string(kMaxStoredFieldLength - 1, 'a') + "\xF0\x9F\x98\x80", kMaxStoredFieldLength - 1},
  };
  for (const Case& c : cases) {
    MailItem item;
    std::string raw =
        "To: " + std::string(5000, 'b') + "\r\nSubject: " + c.subject + "\r\n\r\nbody\r\n";
    ParseItemHeader(item, raw, 10, false);
    ASSERT_TRUE(item.Subject);
    // The length counts UTF-16 units. In the third case limit - 1 letters plus a pair make limit +
    // 1 units; cutting at the limit would leave half a pair, so the result is limit - 1.
    EXPECT_EQ(item.Subject->size(), c.expected);
    ASSERT_TRUE(item.To);
    EXPECT_EQ(item.To->size(), kMaxStoredFieldLength);
  }
}

TEST(ThreadIdOf, TakesTheFirstSourceThatGivesAValue) {
  // The first id in angle brackets is used, and the text before it is skipped. Without brackets
  // the whole value counts.
  EXPECT_EQ(ThreadIdOf(Msg({"Message-Id: junk <a@b> <c@d>", "X-UIDL: u", ""})), "<a@b>");
  EXPECT_EQ(ThreadIdOf(Msg({"Message-ID: no-brackets@x", ""})), "no-brackets@x");
  // An empty field is treated like a missing one, so the search goes on from Message-Id to X-UIDL
  // and then to Date.
  EXPECT_EQ(ThreadIdOf(Msg({"Message-Id:", "X-UIDL: uidl-1", "Date: d", ""})), "uidl-1");
  EXPECT_EQ(ThreadIdOf(Msg({"X-UIDL:", "Date: Mon, 1 Jan 2024", ""})), "Mon, 1 Jan 2024");
}

TEST(ThreadIdOf, FallsBackToTheHeaderDigest) {
  const std::string a = Msg({"From: a@x", "Subject: s", "", "body one"});
  const std::string sameHeader = Msg({"From: a@x", "Subject: s", "", "other body"});
  const std::string otherHeader = Msg({"From: a@x", "Subject: t", "", "body one"});
  const std::string id = ThreadIdOf(a);
  // An MD5 digest has 16 bytes. In Base64 that is 24 characters, the last two of them padding.
  ASSERT_EQ(id.size(), 24u);
  EXPECT_EQ(id.substr(22), "==");
  // Only the header enters the digest, so messages that differ just in the body share an id.
  EXPECT_EQ(ThreadIdOf(sameHeader), id);
  EXPECT_NE(ThreadIdOf(otherHeader), id);
  // MD5 of "From: a@x\r\nSubject: s\r\n\r\n".
  EXPECT_EQ(id, "WyjrnRT4EKglxBaKcGyl0w==");
  EXPECT_EQ(Parsed(a).MessageId, std::wstring(id.begin(), id.end()));
}

TEST(ParseItemHeader, ChoosesThreadLinks) {
  struct Case {
    const char* inReplyTo;   // null = no field
    const char* references;  // null = no field
    std::optional<std::wstring> wantInReplyTo, wantReferences;
  } cases[] = {
      {nullptr, "<a> <b> <c>", L"<c>", L"<b>"},
      {"<c>", "<a> <b> <c>", L"<c>", L"<b>"},
      {"<x>", "<a> <b> <c>", L"<x>", L"<c>"},
      {"Re: mail <x> of Monday <y>", nullptr, L"<x>", std::nullopt},
      {"no-brackets", nullptr, L"no-brackets", std::nullopt},
      {nullptr, "<only>", L"<only>", std::nullopt},
      {"<only>", "<only>", L"<only>", std::nullopt},
      {nullptr, "<a>\t<b> <b>", L"<b>", std::nullopt},
      {"", "<a> <b>", L"<b>", L"<a>"},
      {nullptr, nullptr, std::nullopt, std::nullopt},
  };
  // Without a usable In-Reply-To, the last reference takes its place: "<a> <b> <c>" gives "<c>",
  // and the one before it, "<b>", goes to References. With "<x>" given, the last reference "<c>"
  // is kept. A reference equal to the chosen In-Reply-To is not stored twice, and for "<a> <b>
  // <b>" the search does not go further back to "<a>".
  for (const Case& c : cases) {
    std::string text = "Message-Id: <self>\r\n";
    if (c.inReplyTo) text += std::string("In-Reply-To: ") + c.inReplyTo + "\r\n";
    if (c.references) text += std::string("References: ") + c.references + "\r\n";
    text += "\r\n";
    const MailItem item = Parsed(text);
    EXPECT_EQ(item.InReplyTo, c.wantInReplyTo) << text;
    EXPECT_EQ(item.References, c.wantReferences) << text;
  }
}

TEST(ParseItemHeader, DecodesTextBodiesAndKeepsTheDotStuffing) {
  // Base64 of ".\r\nline\r\n..x\r\n": a lone dot line and a line starting with two dots.
  const MailItem b64 =
      Parsed(Msg({"Content-Type: text/plain; charset=UTF-8", "Content-Transfer-Encoding: BASE64",
                  "", "Lg0KbGluZQ0KLi54DQo="}));
  // The decoded text is dot-stuffed again for storage: the line "." becomes ".." and "..x" becomes
  // "...x".
  EXPECT_EQ(b64.Body, "..\r\nline\r\n...x\r\n");
  // The stored body is no longer encoded. If the encoding stayed, a later reader would decode it a
  // second time.
  EXPECT_EQ(b64.Encoding, std::nullopt);
  EXPECT_EQ(b64.Status, kItemUnread);
  EXPECT_EQ(b64.Mark, kItemUnread);

  // A quoted-printable line that arrives dot-stuffed is un-stuffed before decoding.
  const MailItem qp =
      Parsed(Msg({"Content-Type: text/html", "Content-Transfer-Encoding: quoted-printable", "",
                  "..a=3Db=", "c", "x=41"}));
  // "..a=3Db=" loses one dot and decodes to ".a=b". The final "=" is a soft line break that pulls
  // in "c", and stuffing the result again gives "..a=bc".
  EXPECT_EQ(qp.Body, "..a=bc\r\nxA\r\n");
  EXPECT_EQ(qp.Encoding, std::nullopt);
}

TEST(ParseItemHeader, KeepsOtherBodiesAsReceived) {
  const MailItem text8 = Parsed(
      Msg({"Content-Type: TEXT/plain", "Content-Transfer-Encoding: 8bit", "", "..dot", "x"}));
  // An 8bit text needs no decoding, so the dots stay as they arrived.
  EXPECT_EQ(text8.Body, "..dot\r\nx\r\n");
  EXPECT_EQ(text8.Encoding, std::nullopt);

  const MailItem binary = Parsed(Msg(
      {"Content-Type: application/octet-stream", "Content-Transfer-Encoding: base64", "", "AAEC"}));
  EXPECT_EQ(binary.Body, "AAEC\r\n");
  // The body is still in Base64, so the encoding must be kept for whoever decodes it later.
  EXPECT_EQ(binary.Encoding, L"base64");

  // Without a Content-Type the body is not decoded as text, even though its encoding is known.
  const MailItem noType = Parsed(Msg({"Content-Transfer-Encoding: base64", "", "QUJD"}));
  EXPECT_EQ(noType.Body, "QUJD\r\n");
  EXPECT_EQ(noType.Encoding, L"base64");

  const MailItem multi =
      Parsed(Msg({"Content-Type: Multipart/mixed; boundary=b", "Content-Transfer-Encoding: 7bit",
                  "", "--b", "", "x", "--b--"}));
  EXPECT_EQ(multi.Multipart, 1);
  EXPECT_EQ(multi.Encoding, std::nullopt);
  EXPECT_EQ(multi.Body, "--b\r\n\r\nx\r\n--b--\r\n");
}

TEST(ParseItemHeader, HeaderOnlyMessages) {
  const std::string headerOnly = Msg({"Subject: s", "Content-Transfer-Encoding: base64", ""});
  const MailItem fresh = Parsed(headerOnly);
  EXPECT_EQ(fresh.Body, std::nullopt);
  EXPECT_EQ(fresh.Status, kItemNone);
  EXPECT_EQ(fresh.Encoding, L"base64");  // only cleared together with a body

  MailItem reparsed;
  // On a reparse a missing body counts as an empty one, so the item gets Body "" and becomes
  // unread where a first parse leaves null and kItemNone.
  ParseItemHeader(reparsed, headerOnly, -1, true);
  EXPECT_EQ(reparsed.Body, "");
  EXPECT_EQ(reparsed.Status, kItemUnread);

  // With headers kept, the header alone serves as the body, even when the empty line after it is
  // missing.
  KeepHeaderScope keep(1);
  EXPECT_EQ(Parsed(headerOnly).Body, headerOnly);
  const std::string noEmptyLine = "Subject: s\r\n";
  EXPECT_EQ(Parsed(noEmptyLine).Body, noEmptyLine);
}

TEST(ParseItemHeader, KeepHeaderPrefixesTheStoredBody) {
  const std::string header =
      Msg({"Content-Type: text/plain", "Content-Transfer-Encoding: base64", ""});
  {
    KeepHeaderScope keep(1);
    // Only the body part is decoded. The header in front of it stays as received and still names
    // base64.
    EXPECT_EQ(Parsed(header + "QUJD\r\n").Body, header + "ABC");
  }
  // This setting has the same effect on its own; ShowHeader is back at 0 here.
  CurrentCoreSettings().KeepHeaderThisRun = 1;
  EXPECT_EQ(Parsed(header + "QUJD\r\n").Body, header + "ABC");
  CurrentCoreSettings().KeepHeaderThisRun = 0;
  EXPECT_EQ(Parsed(header + "QUJD\r\n").Body, "ABC");
}

TEST(ParseItemHeader, ReparseReplacesTheOldFields) {
  MailItem item;
  ParseItemHeader(item, Msg({"Subject: old", "Cc: c@x", "Date: d", "", "old body"}), 10, false);
  // Uidl and Bcc do not come from the header, so a reparse must leave them alone, while Cc and
  // Date are cleared when the new header lacks them.
  item.Uidl = L"uidl";
  item.Bcc = L"kept@x";
  ParseItemHeader(item, Msg({"Subject: new", ""}), -1, true);
  EXPECT_EQ(item.Subject, L"new");
  EXPECT_EQ(item.Cc, std::nullopt);
  EXPECT_EQ(item.Date, std::nullopt);
  EXPECT_EQ(item.Size, L"10");  // no size given: Size stays
  EXPECT_EQ(item.Body, "");
  EXPECT_EQ(item.Uidl, L"uidl");
  EXPECT_EQ(item.Bcc, L"kept@x");
  // Zero is a real size and is stored; only the -1 above leaves the old value.
  ParseItemHeader(item, Msg({"Subject: new", ""}), 0, true);
  EXPECT_EQ(item.Size, L"0");
}

TEST(ParseItemHeader, SurvivesMalformedAndMutatedInput) {
  const std::string corpus[] = {
      Msg({"Subject: =?UTF-8?B?44GT", " ?=", "References: <a> <b", "In-Reply-To: <", "", "body"}),
      Msg({"Content-Type: text/plain", "Content-Transfer-Encoding: quoted-printable", "", "=", "=4",
           ".", ".."}),
      Msg({"Content-Type: text/plain", "Content-Transfer-Encoding: base64", "", "====", "@@@"}),
      std::string("\r\n\r\n"),
      std::string("Subject: \r"),
      std::string(),
  };
  // The fixed seed repeats the same edits on each run, so a failing round can be reproduced.
  std::mt19937 random(1234);
  for (const std::string& seed : corpus) {
    for (int round = 0; round < 300; ++round) {
      std::string text = seed;
      const int edits = 1 + static_cast<int>(random() % 4);
      // Erasing can empty the text, and the modulo below would then divide by zero.
      for (int e = 0; e < edits && !text.empty(); ++e) {
        const size_t at = random() % text.size();
        switch (random() % 3) {
          case 0:
            text[at] = static_cast<char>(random() % 256);
            break;
          case 1:
            // std::string::erase cuts the count at the end of the text, so up to three characters
            // can be asked for anywhere.
            text.erase(at, 1 + random() % 3);
            break;
          default:
            // Inserts one of nine characters that matter to the parser, such as line ends, dots
            // and brackets.
            text.insert(at, 1, "\r\n.:<> =?"[random() % 9]);
            break;
        }
      }
      MailItem item;
      // Odd rounds take the reparse path.
      ParseItemHeader(item, text, static_cast<std::int64_t>(text.size()), round % 2 == 1);
      // Whatever the damage, the item gets an identity for threading.
      EXPECT_TRUE(item.MessageId.has_value()) << round;
    }
  }
}

TEST(ParseItemHeader, OversizedFields) {
  std::string references;
  for (int i = 0; i < 100000; ++i) references += "<r" + std::to_string(i) + "@x> ";
  const std::string longSubject(1 << 20, 'a');
  const MailItem item = Parsed("Subject: " + longSubject + "\r\nReferences: " + references +
                               "\r\n\r\n" + std::string(1 << 20, '.'));
  EXPECT_EQ(item.Subject->size(), kMaxStoredFieldLength);  // kept within the stores' limits
  // The ids run from r0 to r99999, so the last one becomes InReplyTo and the one before it
  // References, however long the field is.
  EXPECT_EQ(item.InReplyTo, L"<r99999@x>");
  EXPECT_EQ(item.References, L"<r99998@x>");
  // The limit on stored fields does not apply to the body.
  EXPECT_EQ(item.Body->size(), 1u << 20);
}

TEST(ParseItemHeader, RunningOutOfMemoryLeavesFieldsNull) {
  const std::string text =
      Msg({"From: a@x", "To: b@x", "Subject: =?UTF-8?B?44GT?=", "Message-Id: <m@x>",
           "Content-Type: text/plain", "Content-Transfer-Encoding: base64", "", "QUJD"});
  // Each round lets one more allocation through, which moves the point of failure step by step
  // through the parser.
  for (long allowed = 0; allowed < 80; ++allowed) {
    // Built outside the failing scope, so the checks run on it when allocations work again.
    MailItem item;
    {
      velmo::testing::FailAllocations fail(allowed);
      ParseItemHeader(item, text, 4, false);
    }
    // Fields are complete or missing; a body that could not be decoded stays as received.
    if (item.MessageId) {
      EXPECT_EQ(*item.MessageId, L"<m@x>");
    }
    if (item.Body) {
      EXPECT_TRUE(*item.Body == "ABC" || *item.Body == "QUJD\r\n") << *item.Body;
    }
    // The status must agree with the body wherever the parser ran out of memory.
    EXPECT_EQ(item.Status, item.Body ? kItemUnread : kItemNone);
  }
}

}  // namespace
}  // namespace velmo
