// Randomized robustness of the multipart walk, part decoding and the HTML converter:
// mutated inputs must never crash, hang or read past their end. Each input ends right
// before an inaccessible page.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mime/codepage.h"
#include "mime/html_to_text.h"
#include "mime/mime_decode.h"

namespace velmo {
namespace {

// A single allocation holds the data pages plus one further page that is made inaccessible. Since
// Place puts data flush against that page, a read of even one byte past the input faults at once
// instead of returning stray memory. With 4096-byte pages, 8192 bytes give two data pages and one
// guard page.
class GuardedPages {
 public:
  explicit GuardedPages(size_t bytes) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    page_ = info.dwPageSize;
    pages_ = (bytes + page_ - 1) / page_;
    base_ = static_cast<char*>(
        VirtualAlloc(nullptr, (pages_ + 1) * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old;
    VirtualProtect(base_ + pages_ * page_, page_, PAGE_NOACCESS, &old);
  }
  ~GuardedPages() { VirtualFree(base_, 0, MEM_RELEASE); }
  GuardedPages(const GuardedPages&) = delete;
  GuardedPages& operator=(const GuardedPages&) = delete;

  template <typename Char>
  std::basic_string_view<Char> Place(const std::basic_string<Char>& s) {
    const size_t bytes = s.size() * sizeof(Char);
    // Counting back from the guard page fixes the end of the input, not its start. For wide text
    // the byte count is a multiple of sizeof(Char), so the start stays aligned. An empty input
    // starts on the guard page itself, where any read faults. The input must fit the size given to
    // the constructor.
    char* start = base_ + pages_ * page_ - bytes;
    if (bytes) std::memcpy(start, s.data(), bytes);
    return {reinterpret_cast<const Char*>(start), s.size()};
  }

 private:
  size_t page_ = 0, pages_ = 0;
  char* base_ = nullptr;
};

// Message bodies and an HTML page share one list because the test feeds every input both to the
// multipart walk and to the HTML converter.
const std::vector<std::string>& Seeds() {
  static const std::vector<std::string> seeds = {
      "--b\r\nContent-Type: text/plain; charset=ISO-2022-JP\r\n\r\n\x1b$BF|\x1b(B\r\n"
      "--b\r\nContent-Type: multipart/alternative; boundary=c\r\n\r\n--c\r\n"
      "Content-Type: text/html\r\nContent-Transfer-Encoding: base64\r\n\r\nPGI+eDwvYj4=\r\n"
      "--c--\r\n--b\r\nContent-Type: application/pdf; name*0*=UTF-8''%E6; name*1=x\r\n"
      "Content-Disposition: attachment; filename*=UTF-8''a%2\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\na=3D=\r\nb\r\n--b--\r\n",
      "--b\r\n\r\n--b\r\nContent-Type: multipart/mixed; boundary=\"\"\r\n\r\n--\r\n--b",
      "<html><head><style>x</style></head><body><p>a&amp;b&#x1F600;<br><a href='u'>l</a>"
      "<pre> x\n y</pre><script>a<b</script><!-- c --></body></html>",
  };
  return seeds;
}

std::string Mutate(std::mt19937& rng) {
  static const char kInteresting[] = "-\r\n<>/&#;=\"'\t ;*%bB:";
  std::string s = Seeds()[rng() % Seeds().size()];
  const int edits = 1 + static_cast<int>(rng() % 8);
  for (int e = 0; e < edits; ++e) {
    // The position may equal the size, which means appending; the cases that read or erase at it
    // check first. Adding one also keeps the modulus above zero once a truncation has emptied the
    // string.
    const size_t pos = rng() % (s.size() + 1);
    switch (rng() % 5) {
      case 0:
        if (pos < s.size()) s[pos] = static_cast<char>(rng());
        break;
      case 1:
        s.insert(pos, 1, kInteresting[rng() % (sizeof(kInteresting) - 1)]);
        break;
      case 2:
        if (pos < s.size()) s.erase(pos, 1 + rng() % 8);
        break;
      case 3:
        s.resize(pos);
        break;
      default:
        if (pos < s.size()) s.insert(pos, s.substr(pos, 1 + rng() % 32));
        break;
    }
  }
  return s;
}

TEST(MimeRobustness, MutatedMessagesAndHtml) {
  GuardedPages guard(8192);
  // The fixed seed makes each run produce the same inputs, so a failure can be repeated.
  std::mt19937 rng(1213);
  size_t total = 0;
  for (int i = 0; i < 30000; ++i) {
    const std::string input = Mutate(rng);
    const std::string_view text = guard.Place(input);
    MessageBody message;
    message.body = text;
    message.contentType = "multipart/mixed; boundary=b";
    message.multipart = true;
    const DisplayText shown = GetDisplayText(message, false);
    total += shown.text.size();
    for (const MimePart& part : shown.parts) {
      // Equality is allowed: a part cut off right after its boundary line is empty and starts at
      // the end of the text.
      ASSERT_LE(part.BodyStart, text.size());
      if (part.BodyEnd) {
        ASSERT_LE(*part.BodyEnd, text.size());
      }
      if (auto data = DecodePartData(text, part)) total += data->size();
      total += DecodePartText(text, part, true).size();
    }
    // Placing the wide copy overwrites the bytes that text views, so this has to follow the last
    // use of text and the parts.
    const std::wstring wide = FromSystem(input);
    if (auto plain = HtmlToText(guard.Place(wide))) total += plain->size();
  }
  EXPECT_GT(total, 0u);
}

}  // namespace
}  // namespace velmo
