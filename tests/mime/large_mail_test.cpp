// The streaming parser: the same parts and bytes as the in-memory walk for every message
// of the corpus, and its own limits at their edges.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "mime/codepage.h"
#include "mime/header_fields.h"
#include "mime/large_mail_reader.h"
#include "mime/mime_decode.h"
#include "mime/transfer.h"

namespace velmo {
namespace {

// Adds a CR before each LF that lacks one and leaves existing CRLF pairs alone, so "a\nb\r\n"
// becomes "a\r\nb\r\n". The corpus test needs this to find the empty line as CRLF CRLF, whatever
// line ends the files have on disk.
std::string ToCrLf(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out.push_back('\r');
    out.push_back(text[i]);
  }
  return out;
}

// Doubles a dot that opens a line, so ".a" becomes "..a", as in mail transfer. Only the in-memory
// side gets its body in this form; the file for the streaming reader is written without it.
std::string DotStuffed(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '.' && (i == 0 || text[i - 1] == '\n')) out.push_back('.');
    out.push_back(text[i]);
  }
  return out;
}

// Gives each test temporary files and deletes them afterwards. TearDown runs once the locals of
// the test body are gone, so readers held there have already released their files.
class LargeMail : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    // The process id keeps test processes running at the same time from sharing files.
    path_ =
        std::wstring(folder) + L"velmo-large-" + std::to_wstring(GetCurrentProcessId()) + L".eml";
  }
  void TearDown() override {
    DeleteFileW(path_.c_str());
    for (const std::wstring& path : written_) DeleteFileW(path.c_str());
  }

  // A file of its own each time: an open reader keeps its file from being rewritten.
  std::unique_ptr<LargeMailReader> Open(const std::string& bytes) {
    written_.push_back(path_ + L"." + std::to_wstring(written_.size()));
    // The stream is a temporary that closes at the end of this statement, so all bytes are on disk
    // before the reader opens the file.
    std::ofstream(written_.back().c_str(), std::ios::binary) << bytes;
    return OpenLargeMail(written_.back());
  }

  std::wstring path_;
  // Holds every file to delete, and its size supplies the number in the next file name. It must
  // therefore only grow during a test, or a name could be used twice.
  std::vector<std::wstring> written_;
};

// A file that cannot be opened gives an empty string rather than an error, so callers have to
// check the result.
std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(LargeMail, SamePartsAndBytesAsTheInMemoryWalk) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA("data\\mime\\*.eml", &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE) << "run from the tests folder";
  int compared = 0;
  do {
    const std::string name = found.cFileName;
    if (name.rfind("broken_", 0) == 0) continue;
    SCOPED_TRACE(name);
    const std::string message = ToCrLf(ReadFile(("data\\mime\\" + name).c_str()));
    const size_t split = message.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos);
    const std::string header = message.substr(0, split + 4);
    const std::string body = DotStuffed(message.substr(split + 4));
    MessageBody stored;
    stored.body = body;
    if (auto pos = FindHeader(header, "Content-Type:"))
      stored.contentType = CopyHeaderValue(header, *pos, false);
    if (auto pos = FindHeader(header, "Content-Transfer-Encoding:"))
      stored.encoding = CopyHeaderValue(header, *pos, false);
    stored.multipart = stored.contentType && StartsWithNoCase(*stored.contentType, "multipart");
    if (auto pos = FindHeader(header, "Content-Disposition:"); pos && !stored.multipart)
      stored.disposition = CopyHeaderValue(header, *pos, false);
    const DisplayText shown = GetDisplayText(stored, false);

    std::unique_ptr<LargeMailReader> reader = Open(message);
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->Parts().size(), shown.parts.size());
    for (size_t i = 0; i < shown.parts.size(); ++i) {
      const MimePart& memory = shown.parts[i];
      const LargeMailPart& large = reader->Parts()[i];
      EXPECT_EQ(large.ContentType, memory.ContentType);
      EXPECT_EQ(large.FileName, memory.FileName);
      EXPECT_EQ(large.Encoding, memory.Encoding);
      EXPECT_EQ(large.IsAttachment, memory.IsAttachment);
      std::string decoded;
      ASSERT_TRUE(DecodeLargePart(*reader, large, {nullptr, &decoded, size_t(1) << 30}));
      EXPECT_EQ(std::optional<std::string>(decoded), DecodePartData(body, memory));
    }
    ++compared;
  } while (FindNextFileA(search, &found));
  FindClose(search);
  EXPECT_GE(compared, 8);
}

// Opens the multiparts from the outside in, puts one text part at the bottom and closes them from
// the inside out. From 11 levels on, "--L1" is also the start of "--L10", so the nesting parses
// only if boundary lines are matched whole.
std::string NestedLevels(int levels) {
  std::string text;
  for (int i = 0; i < levels; ++i)
    text += "Content-Type: multipart/mixed; boundary=L" + std::to_string(i) + "\r\n\r\n--L" +
            std::to_string(i) + "\r\n";
  text += "Content-Type: text/plain\r\n\r\ndeep\r\n";
  for (int i = levels - 1; i >= 0; --i) text += "--L" + std::to_string(i) + "--\r\n";
  return text;
}

// Most limits are tried twice, at the last accepted value and one past it. Open returns a null
// pointer when the parser refuses the message.
TEST_F(LargeMail, LimitsAtTheirEdges) {
  // Nesting: 16 multipart levels including the top one, not 17.
  auto reader = Open(NestedLevels(16));
  ASSERT_TRUE(reader);
  ASSERT_EQ(reader->Parts().size(), 1u);
  EXPECT_FALSE(Open(NestedLevels(17)));

  // 1024 parts are recorded; more are parsed past but not kept.
  auto many = [](int count) {
    std::string text = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
    for (int i = 0; i < count; ++i) text += "--b\r\n\r\npart " + std::to_string(i) + "\r\n";
    return text + "--b--\r\n";
  };
  reader = Open(many(1024));
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->Parts().size(), 1024u);
  reader = Open(many(1025));
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->Parts().size(), 1024u);

  // Boundaries of 70 characters, not 71; compared byte for byte.
  auto withBoundary = [](const std::string& declared, const std::string& used) {
    // The declared boundary and the one used in the body are separate arguments so that a mismatch
    // can be built.
    return "Content-Type: multipart/mixed; boundary=\"" + declared + "\"\r\n\r\n--" + used +
           "\r\n\r\nx\r\n--" + used + "--\r\n";
  };
  EXPECT_TRUE(Open(withBoundary(std::string(70, 'b'), std::string(70, 'b'))));
  EXPECT_FALSE(Open(withBoundary(std::string(71, 'b'), std::string(71, 'b'))));
  EXPECT_FALSE(Open(withBoundary("ABC", "abc")));
  // A closing line may carry trailing blanks; anything else after the boundary is not one.
  EXPECT_TRUE(Open("Content-Type: multipart/mixed; boundary=b\n\n--b \t\n\nx\n--b-- \n"));
  // "--bx" does not count as a line of boundary "b", which leaves the multipart without any
  // delimiter, and it is refused.
  EXPECT_FALSE(
      Open("Content-Type: multipart/mixed; boundary=b\r\n\r\n--bx\r\n\r\nx\r\n--bx--\r\n"));

  // Header blocks of at most 65536 bytes, no NUL.
  const std::string field = "X-Pad: ";
  auto header = [&](size_t total) {
    // The 4 covers the two CRLFs. For a total of 65536 that is 7 bytes of field name, 65525 of
    // padding and 4 of breaks.
    std::string line = field + std::string(total - field.size() - 4, 'p') + "\r\n";
    return line + "\r\nbody";  // line + empty line = total bytes
  };
  EXPECT_TRUE(Open(header(65536)));
  EXPECT_FALSE(Open(header(65537)));
  // The explicit length keeps the NUL inside the string; built from the literal alone, it would
  // end after "Subject: a".
  EXPECT_FALSE(Open(std::string("Subject: a\0b\r\n\r\nbody", 21)));

  // A missing closing line, or a truncated part: refused.
  EXPECT_FALSE(Open("Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nx\r\n"));
}

TEST_F(LargeMail, StreamingDecodersAreStrict) {
  struct Row {
    const char* encoding;
    const char* content;
    const char* expected;  // nullptr = refused
  } rows[] = {
      {"base64", "QUJD\r\nREVG\r\n", "ABCDEF"},
      {"base64", "QUI=", "AB"},
      {"base64", "QQ==", "A"},
      {"base64", "QUJ*", nullptr},
      {"base64", "Q===", nullptr},
      {"base64", "QQ==QUJD", nullptr},
      {"base64", "QUJ", nullptr},
      {"quoted-printable", "a=3D=\r\nb=\nc", "a=bc"},
      {"quoted-printable", "a=", "a"},  // a soft break whose line break was not kept
      {"quoted-printable", "a=3", nullptr},
      {"base64 ", "QUJD", "ABC"},
      {"x-uuencode", "begin 644 c\r\n#0V%T\r\n`\r\nend\r\n", "Cat"},
      {"uue", "#0V%T\r\nend\r\n", nullptr},
      {"quoted-printable", "a=G0", nullptr},
      {"binary", "x\r\ny", "x\r\ny"},
      {"x-gzip", "x", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.content);
    auto reader = Open(std::string("Content-Type: application/x\r\nContent-Transfer-Encoding: ") +
                       row.encoding + "\r\n\r\n" + row.content);
    ASSERT_TRUE(reader);
    std::string out;
    const bool decoded = DecodeLargePart(*reader, reader->Parts()[0], {nullptr, &out, 1000});
    EXPECT_EQ(decoded, row.expected != nullptr);
    if (row.expected) {
      EXPECT_EQ(out, row.expected);
    }
  }
  // A memory target stops successfully at its limit.
  auto reader = Open("Content-Type: text/plain\r\n\r\n" + std::string(100000, 'z'));
  ASSERT_TRUE(reader);
  std::string out;
  ASSERT_TRUE(DecodeLargePart(*reader, reader->Parts()[0], {nullptr, &out, 40000}));
  EXPECT_EQ(out, std::string(40000, 'z'));
}

// Groups cut by the 32 KiB read blocks and by the decoded-output blocks, in lines of
// every width the fast path meets, come out whole.
TEST_F(LargeMail, Base64AcrossBlocks) {
  std::mt19937 random(3);
  // 300007 is one more than a multiple of 3, so the encoded text ends in "==". It has 400012
  // digits, enough to span more than twelve read blocks. The fixed seed gives the same bytes in
  // every run.
  std::string binary(300007, '\0');
  for (char& c : binary) c = static_cast<char>(random());
  const std::string digits = Base64Encode(binary);
  // 76 is the usual MIME width and 4 puts one group on each line. 75 leaves three digits over, so
  // groups are split by line breaks, and the last width puts everything on a single line.
  for (size_t width : {size_t{76}, size_t{4}, size_t{75}, digits.size()}) {
    SCOPED_TRACE(width);
    std::string wrapped;
    for (size_t i = 0; i < digits.size(); i += width) wrapped += digits.substr(i, width) + "\r\n";
    auto reader = Open(
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
        "Content-Type: application/x\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
        wrapped + "--b--\r\n");
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->Parts().size(), 1u);
    std::string memory;
    ASSERT_TRUE(DecodeLargePart(*reader, reader->Parts()[0], {nullptr, &memory, size_t{1} << 30}));
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing 300 KB of binary data.
    EXPECT_TRUE(memory == binary);
    const std::wstring out = path_ + L".out";
    written_.push_back(out);
    {
      // CREATE_ALWAYS empties the file left by the previous width. The handle shares nothing, so
      // it must be closed before the stream below can open the file.
      HANDLE file = CreateFileW(out.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(file, INVALID_HANDLE_VALUE);
      // The limit of 0 does not apply to a file target: the whole content is expected. EXPECT
      // rather than ASSERT lets CloseHandle run after a failure.
      EXPECT_TRUE(DecodeLargePart(*reader, reader->Parts()[0], {file, nullptr, 0}));
      CloseHandle(file);
    }
    std::ifstream in(out.c_str(), std::ios::binary);
    std::stringstream saved;
    saved << in.rdbuf();
    EXPECT_TRUE(saved.str() == binary);
  }
}

TEST_F(LargeMail, PreviewText) {
  std::ofstream(path_.c_str(), std::ios::binary)
      << "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
         "Content-Type: text/plain; charset=UTF-8\r\n\r\n"
      << ToUtf8(L"このメールはHTMLメールです\r\n") << "--b\r\nContent-Type: text/html\r\n\r\n"
      << "<p>" << std::string(1500, 'h') << "</p>\r\n--b\r\n"
      << "Content-Type: application/pdf; name=a.pdf\r\n\r\n%PDF\r\n--b--\r\n";
  // With 1 the text comes from the HTML part, not from the plain one before it. That part is
  // longer than 1 KiB, so the result is marked as truncated.
  LargeMailText text = GetLargeMailText(path_, 1);
  ASSERT_TRUE(text.ok);
  EXPECT_TRUE(text.hasAttachments);
  EXPECT_TRUE(text.truncated);
  EXPECT_EQ(text.text.substr(0, 5), L"hhhhh");
  EXPECT_EQ(text.text.size(), 1024u - 3);  // the first KiB, "<p>" dropped

  // Rewriting the same path works only because the call above no longer holds the file open.
  std::ofstream(path_.c_str(), std::ios::binary)
      << "Content-Type: text/plain\r\n\r\nshort\r\nlines\r\n";
  text = GetLargeMailText(path_, 0);
  EXPECT_TRUE(text.ok);
  EXPECT_FALSE(text.truncated);
  EXPECT_FALSE(text.hasAttachments);
  EXPECT_EQ(text.text, L"short\r\nlines\r\n");
  EXPECT_FALSE(GetLargeMailText(path_ + L".missing", 0).ok);
}

// Mutated messages: the parser either refuses them or gives parts inside the file whose
// decoding ends; never a crash or a hang.
TEST_F(LargeMail, MutatedMessages) {
  const std::string seed = ToCrLf(ReadFile("data\\mime\\nested.eml"));
  ASSERT_FALSE(seed.empty());
  std::mt19937 rng(4242);
  int opened = 0;
  for (int i = 0; i < 300; ++i) {
    std::string s = seed;
    // The bound is drawn again on every pass, so the number of edits is at least one and at most
    // six, but not evenly spread.
    for (int e = 0; e < 1 + static_cast<int>(rng() % 6); ++e) {
      // The position may equal the size, which resize and insert accept. The cases that index or
      // erase check for it first.
      const size_t pos = rng() % (s.size() + 1);
      switch (rng() % 4) {
        case 0:
          // Six characters with meaning to the parser or decoders, including a NUL in the middle;
          // the literal's own terminator is never picked.
          if (pos < s.size()) s[pos] = "-\r\n=\0A"[rng() % 6];
          break;
        case 1:
          if (pos < s.size()) s.erase(pos, 1 + rng() % 40);
          break;
        case 2:
          s.resize(pos);
          break;
        default:
          // Copies a slice of up to 60 bytes to another place, which can repeat boundary lines or
          // headers. The check for empty avoids a remainder by zero.
          if (!s.empty()) s.insert(pos, s.substr(rng() % s.size(), 1 + rng() % 60));
          break;
      }
    }
    std::unique_ptr<LargeMailReader> reader = Open(s);
    if (!reader) continue;
    ++opened;
    for (const LargeMailPart& part : reader->Parts()) {
      ASSERT_LE(part.DataStart, part.DataEnd);
      ASSERT_LE(part.DataEnd, s.size());
      std::string out;
      // The result is ignored because a damaged part may be refused; only the return and the
      // output size matter. Base64 and quoted-printable shrink their input and the other encodings
      // copy it, so the output cannot exceed the message.
      DecodeLargePart(*reader, part, {nullptr, &out, 1 << 20});
      ASSERT_LE(out.size(), s.size());
    }
  }
  // If every mutation were refused, the checks on parts would never have run.
  EXPECT_GT(opened, 0);
}

}  // namespace
}  // namespace velmo
