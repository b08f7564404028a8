/*
 * Converts mail text between Shift_JIS and ISO-2022-JP, where escape sequences switch the
 * character set, and finds wide characters whose code page bytes lie in vendor-specific ranges.
 * JisToSjis is a state machine whose flags say how the next byte is to be read. SjisToJis needs a
 * single flag for the set now in force, and first moves IBM codes and half-width katakana to codes
 * that a seven-bit pair can hold. A round trip is therefore not exact: half-width katakana come
 * back full-width. The search for vendor characters stands apart from both and depends on the
 * charset settings.
 */
#include "mime/jis.h"

#include <climits>
#include <new>

#include "mime/codepage.h"
#include "mime/text_settings.h"

namespace velmo {
namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kSo = 0x0E;
constexpr unsigned char kSi = 0x0F;

bool IsJisByte(unsigned char c) { return c >= 0x21 && c <= 0x7E; }
bool IsLineEnd(unsigned char c) { return c == '\r' || c == '\n'; }

// Both bytes have to be in 0x21..0x7E. Two JIS rows share one lead byte, the odd row taking trails
// 0x40..0x9E and the even row 0x9F..0xFC: 0x24 0x22 becomes 0x82 0xA0. From row byte 0x5F on, the
// larger offset makes the lead jump from 0x9F to 0xE0, past the half-width katakana.
void PutJisPairAsSjis(std::string& out, unsigned char j1, unsigned char j2) {
  const unsigned s1 = j1 < 0x5F ? (j1 + 0xE1u) >> 1 : (j1 + 0x161u) >> 1;
  unsigned s2 = (j1 & 1) == 0 ? j2 + 0x7Eu : j2 + 0x1Fu;
  // Steps over 0x7F, which is no trail byte: 0x25 0x60 becomes 0x83 0x80.
  if ((j1 & 1) != 0 && j2 >= 0x60) ++s2;
  out += static_cast<char>(s1);
  out += static_cast<char>(s2);
}

// JIS X 0208 codes of the half-width katakana 0xA0..0xDF (0xA0 has no glyph: a space).
const unsigned short kFullWidthKana[64] = {
    0x2121, 0x2123, 0x2156, 0x2157, 0x2122, 0x2126, 0x2572, 0x2521,  // A0-A7
    0x2523, 0x2525, 0x2527, 0x2529, 0x2563, 0x2565, 0x2567, 0x2543,  // A8-AF
    0x213C, 0x2522, 0x2524, 0x2526, 0x2528, 0x252A, 0x252B, 0x252D,  // B0-B7
    0x252F, 0x2531, 0x2533, 0x2535, 0x2537, 0x2539, 0x253B, 0x253D,  // B8-BF
    0x253F, 0x2541, 0x2544, 0x2546, 0x2548, 0x254A, 0x254B, 0x254C,  // C0-C7
    0x254D, 0x254E, 0x254F, 0x2552, 0x2555, 0x2558, 0x255B, 0x255E,  // C8-CF
    0x255F, 0x2560, 0x2561, 0x2562, 0x2564, 0x2566, 0x2568, 0x2569,  // D0-D7
    0x256A, 0x256B, 0x256C, 0x256D, 0x256F, 0x2573, 0x212B, 0x212C,  // D8-DF
};

constexpr unsigned char kVoicedMark = 0xDE;
constexpr unsigned char kSemiVoicedMark = 0xDF;

// The full-width code of a kana combined with a following (semi-)voiced mark, or 0.
unsigned short CombinedKana(unsigned char kana, unsigned char mark) {
  // The index is unchecked, so kana has to be in 0xA0..0xDF. JIS places the voiced and semi-voiced
  // forms right after the plain kana, hence the +1 and +2 below: 0xCA is 0x254F, with its marks
  // 0x2550 or 0x2551.
  const unsigned short base = kFullWidthKana[kana - 0xA0];
  if (mark == kVoicedMark) {
    if (kana >= 0xB6 && kana <= 0xC4) return static_cast<unsigned short>(base + 1);  // ガ..ド
    if (kana >= 0xCA && kana <= 0xCE) return static_cast<unsigned short>(base + 1);  // バ..ボ
    if (kana == 0xB3) return 0x2574;                                                 // ヴ
  } else if (mark == kSemiVoicedMark) {
    if (kana >= 0xCA && kana <= 0xCE) return static_cast<unsigned short>(base + 2);  // パ..ポ
  }
  return 0;
}

bool IsSjisLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
bool IsHalfWidthKana(unsigned char c) { return c >= 0xA0 && c <= 0xDF; }

void PutJisCode(std::string& out, unsigned short code) {
  out += static_cast<char>(code >> 8);
  out += static_cast<char>(code & 0xFF);
}

// Position of a double-byte code among all codes with valid trail bytes (0x40-0x7E, 0x80-0xFC).
unsigned PairOrdinal(unsigned lead, unsigned trail) {
  // Each lead has 188 trails, 63 below 0x7F and 125 above it. Taking off one from 0x80 on closes
  // the gap, so 0x7E gives 62 and 0x80 gives 63.
  return lead * 188 + trail - 0x40 - (trail >= 0x80 ? 1 : 0);
}

void PairFromOrdinal(unsigned ordinal, unsigned& lead, unsigned& trail) {
  lead = ordinal / 188;
  trail = ordinal % 188 + 0x40;
  if (trail >= 0x7F) ++trail;
}

// Code page 932 gives the IBM codes (0xFA40-0xFC4B) for characters that also have NEC codes
// (row 13 and the NEC-selected rows 89-92), and only those fit in seven-bit ISO-2022-JP.
// The kanji come in the same order in both places; the rest are listed.
void ToNecEquivalent(unsigned& lead, unsigned& trail) {
  // Trail 0x7F has to be refused here, since PairOrdinal would give it the same number as 0x80.
  if (lead < 0xFA || lead > 0xFC || trail < 0x40 || trail == 0x7F || trail > 0xFC) return;
  const unsigned ordinal = PairOrdinal(lead, trail);
  if (ordinal > PairOrdinal(0xFC, 0x4B)) return;
  static const unsigned short kNonKanji[] = {
      0xEEEF, 0xEEF0, 0xEEF1, 0xEEF2, 0xEEF3, 0xEEF4, 0xEEF5, 0xEEF6, 0xEEF7, 0xEEF8,  // ⅰ..ⅹ
      0x8754, 0x8755, 0x8756, 0x8757, 0x8758, 0x8759, 0x875A, 0x875B, 0x875C, 0x875D,  // Ⅰ..Ⅹ
      0x81CA, 0xEEFA, 0xEEFB, 0xEEFC, 0x878A, 0x8782, 0x8784, 0x81E6,  // ￢￤＇＂㈱№℡∵
  };
  const unsigned first = PairOrdinal(0xFA, 0x40);
  const unsigned index = ordinal - first;
  if (index < sizeof(kNonKanji) / sizeof(kNonKanji[0])) {
    lead = kNonKanji[index] >> 8;
    trail = kNonKanji[index] & 0xFF;
    return;
  }
  const unsigned kanjiIndex = index - sizeof(kNonKanji) / sizeof(kNonKanji[0]);
  // The 28 listed codes cover 0xFA40..0xFA5B, so 0xFA5C is kanji 0 and becomes 0xED40. Counting in
  // ordinals carries the offset over lead bytes: 0xFB40 is kanji 160 and becomes 0xEDE1.
  PairFromOrdinal(PairOrdinal(0xED, 0x40) + kanjiIndex, lead, trail);
}

// Some cases test one end of the trail range or none, so the answer has meaning only for a valid
// double-byte pair.
bool IsPlatformDependent(unsigned char lead, unsigned char trail) {
  switch (lead) {
    case 0x87:
      return trail >= 0x40 && trail <= 0x9C;
    case 0xED:
      return trail >= 0x40;
    case 0xEE:
      return trail < 0xFD;
    case 0xFA:
      return trail >= 0x40;
    case 0xFB:
      return true;
    case 0xFC:
      return trail < 0x4C;
    default:
      return false;
  }
}

}  // namespace

std::string JisToSjis(std::string_view jis) {
  const size_t n = jis.size();
  auto at = [&](size_t k) { return static_cast<unsigned char>(jis[k]); };
  std::string out;
  // Enough for the whole result, as no branch below writes more bytes than it consumes.
  out.reserve(n + 1);
  bool kanji = false;
  bool singleShiftKana = false;
  // Some phones send JIS X 0201 katakana as ESC "(" "I"; it holds until the next escape
  // or the end of the line.
  bool kanaSet = false;
  size_t i = 0;
  while (i < n) {
    const unsigned char c = at(i);
    if (c == kEsc) {
      kanaSet = false;
      // An escape cut off by the end of the input is dropped.
      if (i + 1 >= n) break;
      const unsigned char c1 = at(i + 1);
      if (c1 == '$' || c1 == '(' || c1 == '*') {
        if (i + 2 >= n) break;
        const unsigned char c2 = at(i + 2);
        if (c1 == '$') {
          if (c2 == 0x40 || c2 == 'B') {
            kanji = true;
          } else {
            out.append(jis.substr(i, 3));
          }
        } else if (c1 == '(') {
          // Leaves kanji mode even when the set named by c2 is unknown and the sequence is copied
          // to the output.
          kanji = false;
          if (c2 == 'I') {
            kanaSet = true;
          } else if (c2 != 'B' && c2 != 'J' && c2 != 'H') {
            out.append(jis.substr(i, 3));
          }
        } else if (c2 == 'I') {
          // Only permits the ESC "N" form below, which takes one katakana at a time; unlike
          // kanaSet, it outlasts line ends and other escapes.
          singleShiftKana = true;
        } else if (c2 == 'B') {
          singleShiftKana = false;
        }
        i += 3;
      } else if (c1 == 'N' && singleShiftKana) {
        if (i + 2 >= n) break;
        // Seven-bit katakana are the Shift_JIS ones less 0x80, so 0x31 becomes 0xB1.
        out += static_cast<char>(at(i + 2) + 0x80);
        i += 3;
      } else {
        if (c1 == 'K') {
          kanji = true;
        } else if (c1 == 'H') {
          kanji = false;
        } else {
          out.append(jis.substr(i, 2));
        }
        i += 2;
      }
      continue;
    }
    if (kanji) {
      if (IsLineEnd(c)) {
        out += static_cast<char>(c);
        // A line end returns to single bytes, so a lost closing escape garbles one line at most.
        kanji = false;
        ++i;
      } else if (IsJisByte(c)) {
        // Half a pair at the end of the input is dropped.
        if (i + 1 >= n) break;
        const unsigned char c2 = at(i + 1);
        if (IsJisByte(c2)) {
          PutJisPairAsSjis(out, c, c2);
          i += 2;
        } else if (c2 == kEsc || IsLineEnd(c2)) {
          // Leave an escape or line end to the state machine, or kanji mode would outlive it.
          out += static_cast<char>(c);
          ++i;
        } else {
          out.append(jis.substr(i, 2));
          i += 2;
        }
      } else {
        out += static_cast<char>(c);
        ++i;
      }
      continue;
    }
    if (kanaSet) {
      if (IsLineEnd(c)) kanaSet = false;
      // Only 0x21..0x5F are katakana in this set; spaces, control characters and the rest pass
      // unchanged.
      out += static_cast<char>(c >= 0x21 && c <= 0x5F ? c + 0x80 : c);
      ++i;
      continue;
    }
    if (c == kSo) {
      ++i;
      while (i < n) {
        const unsigned char k = at(i);
        // An escape or line end also closes the run but is left for the main loop to handle; SI is
        // consumed below.
        if (k == kSi || k == kEsc || IsLineEnd(k)) break;
        out += static_cast<char>(k + 0x80);
        ++i;
      }
      if (i < n && at(i) == kSi) ++i;
      continue;
    }
    out += static_cast<char>(c);
    ++i;
  }
  return out;
}

std::string SjisToJis(std::string_view sjis) {
  const size_t n = sjis.size();
  auto at = [&](size_t k) { return static_cast<unsigned char>(sjis[k]); };
  std::string out;
  out.reserve(n + n / 2 + 4);
  bool kanji = false;
  size_t i = 0;
  while (i < n) {
    const unsigned char c = at(i);
    const bool lead = IsSjisLead(c);
    const bool kana = IsHalfWidthKana(c);
    // A lead byte without its trail is dropped; the closing escape after the loop is still
    // written.
    if (lead && i + 1 >= n) break;
    if (!kanji) {
      if (!lead && !kana) {
        out += static_cast<char>(c);
        ++i;
        continue;
      }
      // Written once for a run of double-byte characters and katakana, which share this set.
      out += "\x1b$B";
      kanji = true;
    }
    if (lead) {
      unsigned s1 = c;
      unsigned s2 = at(i + 1);
      // Has to come before the arithmetic: lead 0xFA would give a first byte of 0x93 or 0x94,
      // beyond seven bits.
      ToNecEquivalent(s1, s2);
      // The inverse of PutJisPairAsSjis: a trail below 0x9F means the odd row of the two. 0x82
      // 0xA0 gives 0x24 0x22, and 0x83 0x80 gives 0x25 0x60.
      const unsigned j1 = 2 * s1 - (s2 < 0x9F ? 1 : 0) - (s1 >= 0xA0 ? 0x160 : 0xE0);
      const unsigned j2 = s2 <= 0x7E ? s2 - 0x1F : (s2 > 0x9E ? s2 - 0x7E : s2 - 0x20);
      out += static_cast<char>(j1);
      out += static_cast<char>(j2);
      i += 2;
    } else if (kana) {
      // A katakana and its mark merge into one character: 0xB6 0xDE becomes 0x252C. A mark that
      // does not combine is converted by itself in the next round.
      const unsigned short combined = i + 1 < n ? CombinedKana(c, at(i + 1)) : 0;
      if (combined != 0) {
        PutJisCode(out, combined);
        i += 2;
      } else {
        PutJisCode(out, kFullWidthKana[c - 0xA0]);
        ++i;
      }
    } else {
      // Line breaks come through here too, so the output is back in ASCII before they are written.
      out += "\x1b(B";
      out += static_cast<char>(c);
      kanji = false;
      ++i;
    }
  }
  if (kanji) out += "\x1b(B";
  return out;
}

int FindPlatformDependentChar(std::wstring_view text) {
  const TextSettings& settings = CurrentTextSettings();
  if (!EqualsNoCase(std::wstring_view(settings.HeadCharset), L"ISO-2022-JP") &&
      !EqualsNoCase(std::wstring_view(settings.BodyCharset), L"ISO-2022-JP"))
    return -1;
  try {
    // Character by character, so that the index stays a position in the wide text even where
    // the conversion would fold several units into one replacement byte.
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] < 0x80) continue;
      size_t units = 1;
      if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
          text[i + 1] <= 0xDFFF)
        units = 2;
      // A surrogate pair is converted as a whole, and the index returned is that of its first
      // unit. Results that are not exactly two bytes long are passed over.
      const std::string bytes = ToSystem(text.substr(i, units));
      if (bytes.size() == 2 && IsPlatformDependent(static_cast<unsigned char>(bytes[0]),
                                                   static_cast<unsigned char>(bytes[1])))
        return i <= static_cast<size_t>(INT_MAX) ? static_cast<int>(i) : -1;
      i += units - 1;
    }
  } catch (const std::bad_alloc&) {
  }
  // Also the answer when memory runs out, so -1 does not prove that the whole text was examined.
  return -1;
}

}  // namespace velmo
