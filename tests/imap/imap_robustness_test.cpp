// Mutations of a small corpus of server dialogues, LIST lines and mailbox names: the session
// and the parsers never crash or hang, and a refused input always names its failure.
#include <random>

#include "imap/imap_folders.h"
#include "imap/imap_framer.h"
#include "imap/imap_response.h"
#include "imap/imap_test_support.h"
#include "imap/imap_text.h"

namespace velmo::imaptest {
namespace {

// Damages well-formed server text with a seeded generator and feeds it to a receive session in
// random chunks, and separately to the LIST line and mailbox name parsers. The unmutated corpus
// runs first, which proves that it reaches the end. Each dialogue round then clears the box,
// begins the session anew and resets it afterwards, so no round inherits state. The seeds are
// fixed, so a reported round number can be reproduced.
std::string Mutate(std::string text, std::mt19937& random) {
  const int edits = 1 + static_cast<int>(random() % 4);
  // An empty text ends the edits early, since the modulo by its size below would divide by zero.
  for (int e = 0; e < edits && !text.empty(); ++e) {
    const size_t at = random() % text.size();
    switch (random() % 4) {
      case 0:
        text[at] = static_cast<char>(random() % 256);
        break;
      case 1:
        // The literal holds 11 characters, so index 11 picks its terminating NUL and zero bytes
        // are inserted too.
        text.insert(at, 1, "{}()\r\n 0\"9*"[random() % 12]);
        break;
      case 2:
        text.erase(at, 1 + random() % 8);
        break;
      default:
        text.resize(at);
        break;
    }
  }
  return text;
}

// The server side of a receive run in which every kind of response occurs.
std::string Corpus() {
  // The size of this message appears as both RFC822.SIZE values and as the literal length; all
  // three must agree for the clean run to store UID 2.
  const std::string m = MessageText(1);
  return "* OK ready\r\nN1 OK [CAPABILITY IMAP4rev1 UIDPLUS] x\r\n* CAPABILITY IMAP4rev1 "
         "UIDPLUS\r\n"
         "N1 OK\r\nN2 OK\r\n* LIST (\\HasNoChildren) \"/\" {5}\r\nSent \r\n\r\n"
         "* LIST (\\Noselect) \"/\" \"A\"\r\nN3 OK\r\n* OK [UIDVALIDITY 5] x\r\n"
         "* OK [UIDNEXT 4] x\r\nN4 OK\r\n* SEARCH 1 2 3\r\nN5 OK\r\n"
         "* 1 FETCH (UID 1 FLAGS (\\Deleted) RFC822.SIZE 10)\r\n"
         "* 2 FETCH (UID 2 FLAGS () RFC822.SIZE " +
         std::to_string(m.size()) + ")\r\nN6 OK\r\n* 2 FETCH (UID 2 RFC822.SIZE " +
         std::to_string(m.size()) + " BODY[] {" + std::to_string(m.size()) + "}\r\n" + m +
         ")\r\nN7 OK\r\n* BYE\r\nN8 OK\r\n";
}

class ImapRobustnessTest : public ImapFixture {};

TEST_F(ImapRobustnessTest, MutatedDialoguesFailCleanly) {
  // The refresh adds the LIST step and a zero lazy setting adds the body step, which gives the
  // tags N1 to N8 of the corpus.
  setup.catalogRefresh = true;
  setup.options.ImapLazyBody = 0;
  std::mt19937 random(20261214);
  const std::string corpus = Corpus();
  // The corpus itself is a complete run, so mutations reach every step.
  session.Begin(ImapMode::kReceive, setup);
  std::wstring error;
  ASSERT_EQ(ImapReceiveData(session, host, corpus.data(), corpus.size(), error, box, true), 1)
      << std::string(error.begin(), error.end());
  EXPECT_TRUE(session.Finished());
  EXPECT_EQ(box.ItemCount(), 1);
  for (int round = 0; round < 400; ++round) {
    box.Items.clear();
    session.Begin(ImapMode::kReceive, setup);
    const std::string input = Mutate(corpus, random);
    size_t pos = 0;
    while (pos < input.size()) {
      const size_t n = 1 + random() % 64;
      std::wstring error;
      const int r = ImapReceiveData(session, host, input.data() + pos,
                                    std::min(n, input.size() - pos), error, box, true);
      if (r == 0) {
        EXPECT_FALSE(error.empty()) << "round " << round;
        break;
      }
      pos += n;
    }
    // A mutated digit can announce a huge literal; the buffer may not grow to match it.
    EXPECT_LE(session.LiteralCapacity(), 1u << 20) << "round " << round;
    session.Reset();
  }
  CurrentImapCatalog().Clear();
}

// The response reader alone, behind the framer: every outcome is a response, a literal it
// was told to take, or a named failure; nothing grows past the limits it was made with.
TEST(ImapParserRobustness, MutatedResponseStreams) {
  struct Sink : ImapFrameSink {
    void OnLine(std::string_view line) override { Check(reader.AddLine(line)); }
    void OnLiteralBytes(std::string_view bytes) override { Check(reader.AddLiteralBytes(bytes)); }
    void Check(ImapRead state) {
      if (state == ImapRead::kLiteral) {
        if (reader.LiteralSize() > (1u << 16)) ImapFail("refused");
        framer->ExpectLiteral(reader.LiteralSize());
        state = reader.AcceptLiteral();
      }
      if (state == ImapRead::kFailed) {
        EXPECT_NE(reader.Error(), nullptr);
        ImapFail(reader.Error());
      }
      if (state == ImapRead::kDone) ++responses;
    }
    ImapResponseReader reader;
    ImapFramer* framer = nullptr;
    int responses = 0;
  };
  std::mt19937 random(11);
  const std::string corpus = Corpus();
  for (int round = 0; round < 2000; ++round) {
    const std::string stream = Mutate(corpus, random);
    ImapFramer framer(1u << 16);
    Sink sink;
    sink.framer = &framer;
    try {
      framer.Feed(stream, sink);
    } catch (const ImapFailure& failure) {
      EXPECT_NE(std::string(failure.message), "");
    }
    EXPECT_LE(sink.reader.LiteralCapacity(), 1u << 16) << "round " << round;
  }
}

TEST(ImapParserRobustness, MutatedListLinesAndNames) {
  std::mt19937 random(7);
  const std::string lines[] = {"* LIST (\\HasNoChildren) \"/\" \"Entw&APw-rfe\"",
                               "* LIST () NIL {5}", "* LIST (\\Noselect) \".\" Archive"};
  const std::string literal = "abcde";
  for (int round = 0; round < 2000; ++round) {
    const std::string line = Mutate(lines[round % 3], random);
    try {
      // Every third round uses the line ending in {5} and passes the five-byte literal with it,
      // even if the mutation removed the {5}.
      const ListEntry entry = ParseListLine(line, round % 3 == 1 ? &literal : nullptr);
      EXPECT_FALSE(entry.name.empty());
    } catch (const ImapFailure& failure) {
      EXPECT_NE(std::string(failure.message), "");
    }
    const std::wstring name = DecodeMailboxName(Mutate("&ZeVnLIqe-/Entw&APw-rfe", random));
    EXPECT_LE(name.size(), 127u);
  }
}

}  // namespace
}  // namespace velmo::imaptest
