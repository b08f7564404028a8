// Randomized robustness of the decoders: mutated inputs must never crash, hang or read past
// their end. Each input is placed so that its last byte touches an inaccessible page.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "mime/date.h"
#include "mime/encoded_word.h"
#include "mime/header_fields.h"
#include "mime/jis.h"
#include "mime/transfer.h"
#include "mime/uudecode.h"

namespace velmo {
namespace {

// Bytes followed directly by a no-access page.
class GuardedBuffer {
 public:
  // The capacity is rounded up to whole pages: with 4096-byte pages, 4096 gives one data page and
  // 4097 gives two. The extra page in the allocation becomes the guard.
  explicit GuardedBuffer(size_t capacity) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    page_ = info.dwPageSize;
    dataPages_ = (capacity + page_ - 1) / page_;
    base_ = static_cast<char*>(
        VirtualAlloc(nullptr, (dataPages_ + 1) * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old;
    VirtualProtect(base_ + dataPages_ * page_, page_, PAGE_NOACCESS, &old);
  }
  // MEM_RELEASE requires a size of zero and the address that VirtualAlloc returned, so base_ must
  // stay unchanged.
  ~GuardedBuffer() { VirtualFree(base_, 0, MEM_RELEASE); }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  // Copies the input so that its end meets the guard page. The input may not exceed capacity(),
  // and the returned view holds only until the next call, which reuses the same pages.
  std::string_view Place(const std::string& bytes) {
    char* end = base_ + dataPages_ * page_;
    char* start = end - bytes.size();
    if (!bytes.empty()) std::memcpy(start, bytes.data(), bytes.size());
    return std::string_view(start, bytes.size());
  }
  size_t capacity() const { return dataPages_ * page_; }

 private:
  size_t page_ = 0;
  size_t dataPages_ = 0;
  char* base_ = nullptr;
};

const std::vector<std::string>& Seeds() {
  static const std::vector<std::string> seeds = {
      "=?UTF-8?B?5pel5pys6Kqe?= =?utf-8?Q?a_b=E3=81=82?= plain",
      "=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=",
      "\x1b$B$3$s$K$A$O\x1b(B abc \x1b(I12\x1b(B",
      "\x0e\x31\x32\x0f text \x1b*I\x1bN1 \x1bK\x1bH\x1b$@!!\x1b(J",
      "\x82\xa0\x82\xa2 \xb6\xde\xca\xdf \x87\x40 end\x81",
      "Soft=\r\nbreak =3D=41=4 end=",
      "SGVsbG8g5pel5pys6Kqe\r\n IQ==",
      "UTF-8'ja'%E6%97%A5%E6%9C%AC.txt",
      "''%zz%4",
      "Tue, 1 Jul 2003 10:52:37 +0200",
      "Wed 02-Jan-99 23:59 EDT",
      "Mon Jan  3 10:00:00 2005 GMT",
      "Subject: =?UTF-8?B?\?=\r\n\t=?x?q?=?=\r\nFrom: a\r\n\r\nbody",
      "Subject : =?UTF-8?B?5YaZ\r\n 55yf?= x\r\nTo: b\r\n \t\r\nbody",
      "Tue, 1 Jul 2003 04:52:37 (EDT (daylight)) -0400",
      "begin 644 cat.txt\r\n#0V%T\r\nM86)C\r\n`\r\nend\r\n",
  };
  return seeds;
}

// Applies one to eight random edits to a random seed. Later edits work on the result of earlier
// ones, so an input can be truncated and then grow again.
std::string Mutate(std::mt19937& rng, const std::vector<std::string>& seeds) {
  static const char kInteresting[] = "\x1b$B(IJ*NKH\x0e\x0f=?_\r\n\t '%:,<>\"\\\x80\xff\x81\xa0\xdf";
  std::string s = seeds[rng() % seeds.size()];
  const int edits = 1 + static_cast<int>(rng() % 8);
  for (int e = 0; e < edits; ++e) {
    const size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 7) {
      case 0:  // flip a byte
        if (pos < s.size()) s[pos] = static_cast<char>(rng());
        break;
      case 1:  // insert an interesting byte
        // Subtracting one from the array size leaves out the terminating null of the literal.
        s.insert(pos, 1, kInteresting[rng() % (sizeof(kInteresting) - 1)]);
        break;
      case 2:  // delete a run
        if (pos < s.size()) s.erase(pos, 1 + rng() % 4);
        break;
      case 3:  // truncate
        s.resize(pos);
        break;
      case 4: {  // duplicate a chunk
        // substr returns a separate string, so inserting it into its own source is well defined.
        // Near the end the chunk is simply shorter.
        if (pos < s.size()) s.insert(pos, s.substr(pos, 1 + rng() % 16));
        break;
      }
      case 5: {  // splice another seed
        const std::string& other = seeds[rng() % seeds.size()];
        // The spliced prefix can be anything from empty to the whole seed, and the seed may be the
        // one the input came from.
        s.insert(pos, other.substr(0, rng() % (other.size() + 1)));
        break;
      }
      default:  // random byte
        s.insert(pos, 1, static_cast<char>(rng()));
        break;
    }
  }
  // The cap keeps every input inside the 4096-byte buffer of the test below, as Place requires.
  if (s.size() > 2048) s.resize(2048);
  return s;
}

// Wraps decoders with different result types behind one signature, so that the loop can call them
// alike.
struct Decoder {
  const char* name;
  std::function<size_t(std::string_view)> run;  // returns an output size so nothing is elided
};

TEST(Robustness, MutatedInputsNeverCrashHangOrOverread) {
  const std::vector<Decoder> decoders = {
      {"DecodeHeaderText", [](std::string_view in) { return DecodeHeaderText(in).size(); }},
      {"JisToSjis", [](std::string_view in) { return JisToSjis(in).size(); }},
      {"SjisToJis", [](std::string_view in) { return SjisToJis(in).size(); }},
      {"QpDecode", [](std::string_view in) { return QpDecode(in).size(); }},
      {"Base64Decode", [](std::string_view in) { return Base64Decode(in).size(); }},
      {"DecodeRfc2231Value", [](std::string_view in) { return DecodeRfc2231Value(in).size(); }},
      {"DisplayDate", [](std::string_view in) { return DisplayDate(in).size(); }},
      {"ParseDateWithPattern",
       [](std::string_view in) {
         return static_cast<size_t>(ParseDateWithPattern("w, d m y h:n:s t", in).has_value());
       }},
      {"UuDecode",
       [](std::string_view in) {
         std::string out;
         return UuDecode(in, out) ? out.size() + 1 : 0;
       }},
      {"BodyStart", [](std::string_view in) { return BodyStart(in).value_or(0); }},
      {"CopyHeaderValue",
       [](std::string_view in) {
         auto pos = FindHeader(in, "Subject:");
         return pos ? CopyHeaderValue(in, *pos, false).size() : 0;
       }},
  };
  constexpr int kInputs = 200000;
  std::mt19937 rng(20261214);
  GuardedBuffer buffer(4096);
  size_t total = 0;
  for (int i = 0; i < kInputs; ++i) {
    const std::string input = Mutate(rng, Seeds());
    const Decoder& decoder = decoders[static_cast<size_t>(i) % decoders.size()];
    SCOPED_TRACE(decoder.name);
    total += decoder.run(buffer.Place(input));
  }
  EXPECT_GT(total, 0u);
}

TEST(Robustness, EmptyAndOneByteInputsAtThePageEnd) {
  GuardedBuffer buffer(4096);
  for (int b = 0; b < 256; ++b) {
    for (const std::string& input : {std::string(), std::string(1, static_cast<char>(b))}) {
      const std::string_view in = buffer.Place(input);
      DecodeHeaderText(in);
      JisToSjis(in);
      SjisToJis(in);
      QpDecode(in);
      Base64Decode(in);
      DecodeRfc2231Value(in);
      DisplayDate(in);
      std::string out;
      UuDecode(in, out);
      BodyStart(in);
    }
  }
  SUCCEED();
}

}  // namespace
}  // namespace velmo
