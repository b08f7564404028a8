#include "store/item_block.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "mime/codepage.h"
#include "mime/header_fields.h"

namespace velmo {
namespace {

// UTF-16 to UTF-8 with CR and LF written as spaces; a lone surrogate becomes U+FFFD. NUL
// becomes a space too: the per-message store refuses a header block holding one, which
// would make the whole box unloadable.
void AppendValue(std::string& out, std::wstring_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned int c = text[i];
    if (c < 0x80) {
      out.push_back(c == '\r' || c == '\n' || c == 0 ? ' ' : static_cast<char>(c));
      continue;
    }
    // A high surrogate counts only with a low one right after it, and the pair is consumed
    // together. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    // The branches write the lead and middle bytes; the last continuation byte is common to all
    // lengths and follows them. 0x20AC becomes E2 82 AC.
    if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    }
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Digits are produced lowest first and copied out backwards. The do loop runs once even for 0, and
// the 20 digits of the largest 64-bit value fit the buffer.
void AppendNumber(std::string& out, unsigned long long value, bool negative) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  if (negative) out.push_back('-');
  while (n > 0) out.push_back(digits[--n]);
}

// A value that tests false writes no line at all, and ReadItemBlock then leaves that field of the
// new item alone.
void TextLine(std::string& out, std::string_view name, const OptText& value) {
  if (!value) return;
  out.append(name);
  out.push_back(' ');
  AppendValue(out, *value);
  out.append("\r\n");
}

void IntLine(std::string& out, std::string_view name, int value) {
  out.append(name);
  out.push_back(' ');
  // Widened before the sign is dropped, because -(-2147483648) does not fit an int.
  const long long wide = value;
  AppendNumber(out, static_cast<unsigned long long>(wide < 0 ? -wide : wide), wide < 0);
  out.append("\r\n");
}

// Upper bound of one text line: each UTF-16 unit gives at most 3 bytes.
size_t TextLineBound(std::string_view name, const OptText& value) {
  // The 3 stands for the space, CR and LF. A surrogate pair is two units but 4 bytes, so it stays
  // below its share of 6.
  return value ? name.size() + 3 + value->size() * 3 : 0;
}

// Must cover the longest number line: "X-Velmo-Received-At: " is 21 bytes, plus 20 digits and CR
// LF makes 43.
constexpr size_t kIntLineBound = 48;

template <typename Visit>
void ForEachTextField(const MailItem& item, Visit&& visit) {
  visit("From:", item.From);
  visit("To:", item.To);
  visit("Cc:", item.Cc);
  visit("Bcc:", item.Bcc);
  visit("Date:", item.Date);
  visit("Subject:", item.Subject);
  visit("Content-Length:", item.Size);
  visit("Reply-To:", item.ReplyTo);
  visit("Content-Type:", item.ContentType);
  visit("Content-Transfer-Encoding:", item.Encoding);
  visit("Content-Disposition:", item.ContentDisposition);
  visit("Message-Id:", item.MessageId);
  visit("In-Reply-To:", item.InReplyTo);
  visit("References:", item.References);
  visit("X-UIDL:", item.Uidl);
  visit("X-MailBox:", item.BoxName);
  visit("X-File:", item.Attach);
}

// Starts at 2 for the empty line. The eight spare number lines cover the seven that
// AppendItemHeader can write after the charsets; once they are used up, a further line needs a
// larger count here, or WriteItemBlock may report failure.
size_t HeaderBound(const MailItem& item) {
  size_t size = 2;
  ForEachTextField(item, [&](std::string_view name, const OptText& value) {
    size += TextLineBound(name, value);
  });
  size += TextLineBound("X-Header-Charset:", item.HeadCharset) + kIntLineBound;
  size += TextLineBound("X-Body-Charset:", item.BodyCharset) + kIntLineBound;
  return size + 8 * kIntLineBound;
}

bool IsFoldSpace(char c) { return c == ' ' || c == '\t'; }

// Declared early because FindCrLf needs it; the definition further down is in the same unnamed
// namespace.
size_t FindByte(std::string_view text, size_t from, char c);

// Next CR LF at or after from; npos when none.
size_t FindCrLf(std::string_view text, size_t from) {
  // A CR without an LF is passed over and the search resumes one byte later, so "a\r\r\n" gives
  // position 2.
  for (size_t cr = FindByte(text, from, '\r'); cr != std::string_view::npos;
       cr = FindByte(text, cr + 1, '\r'))
    if (cr + 1 < text.size() && text[cr + 1] == '\n') return cr;
  return std::string_view::npos;
}

// Fields read from a header block, by position in the table below.
enum Field {
  kSubject, kFrom, kTo, kCc, kBcc, kDate, kContentLength, kReplyTo, kContentType,
  kTransferEncoding, kMessageId, kInReplyTo, kReferences, kUidl, kMailBox, kFile, kAttach,
  kHeaderCharset, kBodyCharset, kHeaderEncoding, kBodyEncoding, kNo, kMailNo, kStatus,
  kMailStatus, kMark, kDownload, kMailDownload, kImapHeaders, kReceivedAt, kImapNew,
  kDisposition, kFieldCount
};

constexpr std::string_view kFieldNames[kFieldCount] = {
    "Subject:", "From:", "To:", "Cc:", "Bcc:", "Date:", "Content-Length:", "Reply-To:",
    "Content-Type:", "Content-Transfer-Encoding:", "Message-Id:", "In-Reply-To:",
    "References:", "X-UIDL:", "X-MailBox:", "X-File:", "X-Attach:", "X-Header-Charset:",
    "X-Body-Charset:", "X-Header-Encodeing:", "X-Body-Encodeing:", "X-No:", "X-MailNo:",
    "X-Status:", "X-MailStatus:", "X-Mark:", "X-Download:", "X-MailDownload:",
    "X-Velmo-IMAP-Headers:", "X-Velmo-Received-At:", "X-Velmo-IMAP-New:",
    "Content-Disposition:",
};

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameNameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

// valueStart is left uninitialised: an entry may be read only where found is true.
struct FoundFields {
  size_t valueStart[kFieldCount];
  bool found[kFieldCount] = {};
};

// One pass over the header lines; the first occurrence of each field wins.
void ScanFields(std::string_view text, FoundFields& fields) {
  size_t pos = 0;
  while (pos < text.size()) {
    // The empty line ends the header, so body text that looks like a field is not picked up.
    if (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') return;
    // The line runs to the CR LF that no space or tab follows.
    size_t end = pos;
    size_t next = text.size();
    // A line break followed by a space or tab belongs to the value, so the search goes on behind
    // it. In "To: a,\r\n b\r\nCc: c" the break at 6 is followed by a space, the one at 10 is not:
    // the line ends at 10 and the next starts at 12.
    for (;;) {
      const size_t crlf = FindCrLf(text, end);
      if (crlf == std::string_view::npos) {
        end = text.size();
        break;
      }
      if (crlf + 2 < text.size() && IsFoldSpace(text[crlf + 2])) {
        end = crlf + 2;
        continue;
      }
      end = crlf;
      next = crlf + 2;
      break;
    }
    const std::string_view line = text.substr(pos, end - pos);
    size_t colon = 0;
    while (colon < line.size() && line[colon] != ':') ++colon;
    // Only the first line of the text can still begin with a space or tab here, as later ones were
    // joined to the line before. A line without a colon is skipped.
    if (colon < line.size() && !IsFoldSpace(line[0])) {
      const std::string_view name = line.substr(0, colon + 1);
      for (int f = 0; f < kFieldCount; ++f) {
        if (fields.found[f] || !SameNameNoCase(name, kFieldNames[f])) continue;
        // With nothing after the colon this stops at the CR, and RawValue decides whether a folded
        // line follows.
        size_t value = pos + colon + 1;
        while (value < text.size() && IsFoldSpace(text[value])) ++value;
        fields.found[f] = true;
        fields.valueStart[f] = value;
        break;
      }
    }
    pos = next;
  }
}

// The raw value with the keeping unfolding; plain values are taken as they are.
std::string_view RawValue(std::string_view text, size_t start, std::string& scratch) {
  // Avoids a copy where it can: the result is a view into text for a one-line value, or a view of
  // scratch for a folded one. The next folded value overwrites scratch, so a result must be used
  // before the next call.
  size_t end = start;
  while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
  // A plain value ends at a CR LF that no space or tab follows.
  if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' &&
      (end + 2 >= text.size() || !IsFoldSpace(text[end + 2])))
    return text.substr(start, end - start);
  if (end == text.size()) return text.substr(start);
  // Reached for a folded value and also for one cut by a CR or LF that is not part of a pair.
  scratch = CopyHeaderValue(text, start, true);
  return scratch;
}

// Reads the leading digits and ignores what follows, so "12abc" gives 12. Without a digit after
// the optional sign it returns false and leaves value alone.
bool ParseSigned(std::string_view text, int& value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
  long long result = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    result = result * 10 + (text[i] - '0');
    // Capping at each step keeps the sum from overflowing however many digits come. The cap is one
    // above the int maximum so that -2147483648 stays reachable; "99999999999" ends as 2147483647.
    if (result > 2147483648LL) result = 2147483648LL;
  }
  if (negative) result = -result;
  if (result > 2147483647LL) result = 2147483647LL;
  value = static_cast<int>(result);
  return true;
}

// Stricter than ParseSigned: a sign, a space or any other non-digit refuses the whole text.
bool ParseUnsigned64(std::string_view text, std::uint64_t& value) {
  if (text.empty()) return false;
  std::uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const unsigned digit = static_cast<unsigned>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. After
    // 1844674407370955161 a digit 5 still fits and a 6 is refused.
    if (result > (UINT64_MAX - digit) / 10) return false;
    result = result * 10 + digit;
  }
  value = result;
  return true;
}

}  // namespace

namespace {

// Position of the next byte c at or after from, eight bytes at a time (the runtime's memchr
// goes byte by byte on some systems, and this scan covers every stored body).
size_t FindByte(std::string_view text, size_t from, char c) {
  const char* data = text.data();
  const size_t size = text.size();
  size_t i = from;
  // Goes byte by byte up to an address divisible by 8. A start at or past the end skips all the
  // loops and gives npos.
  for (; i < size && (reinterpret_cast<std::uintptr_t>(data + i) & 7) != 0; ++i)
    if (data[i] == c) return i;
  const std::uint64_t pattern = 0x0101010101010101ull * static_cast<unsigned char>(c);
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, 8);
    // A byte equal to c becomes 0 in x, and the test below is nonzero exactly when x holds a zero
    // byte. It tells only that the word has a match; the byte loop after it finds the position and
    // also covers the last few bytes.
    const std::uint64_t x = word ^ pattern;
    if (((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) != 0) break;
  }
  for (; i < size; ++i)
    if (data[i] == c) return i;
  return std::string_view::npos;
}

}  // namespace

size_t FindByteFrom(std::string_view text, size_t from, char c) {
  return FindByte(text, from, c);
}

// Jumps from dot to dot instead of line to line. In "a.b\r\n.\r\n" the dot at 1 follows a letter
// and is passed over, the one at 5 follows an LF and is returned. The test q == from relies on
// from being a line start and also keeps q - 1 from being evaluated at 0.
size_t FindDotLine(std::string_view text, size_t from) {
  size_t p = from;
  while (p < text.size()) {
    const size_t q = FindByte(text, p, '.');
    if (q == std::string_view::npos) return q;
    if ((q == from || text[q - 1] == '\n') && IsDotLine(text, q)) return q;
    p = q + 1;
  }
  return std::string_view::npos;
}

std::wstring DecodeUtf8(std::string_view bytes) {
  // Never more UTF-16 units than bytes.
  std::wstring out(bytes.size(), L'\0');
  wchar_t* o = out.data();
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    const unsigned c = s[i];
    if (c < 0x80) {
      *o++ = static_cast<wchar_t>(c);
      ++i;
      continue;
    }
    unsigned need = 0;
    unsigned cp = 0;
    // The smallest code point allowed for this length; it rejects overlong forms such as E0 80 80,
    // which would decode to 0.
    unsigned min = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3, cp = c & 0x07, min = 0x10000;
    } else {
      *o++ = 0xFFFD;
      ++i;
      continue;
    }
    size_t j = 1;
    // On a bad byte, j is the number of bytes used so far, and decoding resumes at the bad byte
    // itself. E2 82 41 therefore gives one U+FFFD and then "A".
    for (; j <= need && i + j < n && (s[i + j] & 0xC0) == 0x80; ++j)
      cp = (cp << 6) | (s[i + j] & 0x3F);
    if (j <= need || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      *o++ = 0xFFFD;
      i += j;
      continue;
    }
    // The reverse of the pairing in AppendValue: 0x1F600 leaves 0xF600, which splits into D83D and
    // DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      *o++ = static_cast<wchar_t>(0xD800 + (cp >> 10));
      *o++ = static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
    } else {
      *o++ = static_cast<wchar_t>(cp);
    }
    i += need + 1;
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

// Appends without clearing out, so callers wanting only this header must clear it first.
void AppendItemHeader(const MailItem& item, std::string& out) {
  ForEachTextField(item, [&](std::string_view name, const OptText& value) {
    TextLine(out, name, value);
  });
  // The encoding number goes out only along with its charset; otherwise it reads back as 0.
  if (item.HeadCharset) {
    TextLine(out, "X-Header-Charset:", item.HeadCharset);
    IntLine(out, "X-Header-Encodeing:", item.HeadEncoding);
  }
  if (item.BodyCharset) {
    TextLine(out, "X-Body-Charset:", item.BodyCharset);
    IntLine(out, "X-Body-Encodeing:", item.BodyEncoding);
  }
  IntLine(out, "X-No:", item.No);
  IntLine(out, "X-Status:", item.Status);
  // Left out when equal to Status, because ReadItemBlock takes Status for a missing mark.
  // WriteItemMarks relies on the same rule.
  if (item.Mark != item.Status) IntLine(out, "X-Mark:", item.Mark);
  IntLine(out, "X-Download:", item.Download);
  if (item.ReceivedAt != 0) {
    out.append("X-Velmo-Received-At: ");
    AppendNumber(out, item.ReceivedAt, false);
    out.append("\r\n");
  }
  if (item.ImapHeadersOnly) out.append("X-Velmo-IMAP-Headers: 1\r\n");
  if (item.ImapNew && !item.PreviewSeen && item.Status != kItemRead)
    out.append("X-Velmo-IMAP-New: 1\r\n");
  out.append("\r\n");
}

std::string_view BlockBody(const MailItem& item, bool withBody) {
  if (!withBody || !item.Body) return std::string_view();
  return *item.Body;
}

// Counts through the same splitting as the writer, so each added dot is included: "a\n.\nb" has 5
// bytes and takes 6.
size_t StoredBodySize(std::string_view body) {
  size_t size = 0;
  ForEachBodyPiece(body, [&](std::string_view piece) { size += piece.size(); });
  return size;
}

// The result points either into body or into storage, so both must outlive it. body must not be a
// view of storage, which is cleared before the copy.
std::string_view StoredBody(std::string_view body, std::string& storage) {
  if (FindDotLine(body, 0) == std::string_view::npos) return body;
  storage.clear();
  storage.reserve(StoredBodySize(body));
  ForEachBodyPiece(body, [&](std::string_view piece) { storage.append(piece); });
  return storage;
}

size_t ItemBlockSize(const MailItem& item, bool withBody) {
  return HeaderBound(item) + StoredBodySize(BlockBody(item, withBody)) + kItemTerminator.size();
}

bool WriteItemBlock(const MailItem& item, bool withBody, std::string& out) {
  try {
    const size_t bound = ItemBlockSize(item, withBody);
    out.clear();
    out.reserve(bound);
    AppendItemHeader(item, out);
    ForEachBodyPiece(BlockBody(item, withBody), [&](std::string_view piece) { out.append(piece); });
    out.append(kItemTerminator);
    // False here means that HeaderBound no longer covers what AppendItemHeader writes. The block
    // is still in out then, whereas running out of memory empties it.
    return out.size() <= bound;
  } catch (const std::bad_alloc&) {
    out.clear();
    return false;
  }
}

// The parts and their order must stay the same as in WriteItemBlock, or the digest no longer
// matches the written bytes.
void HashItemBlock(const MailItem& item, bool withBody, Sha256& hash, std::string& header) {
  header.clear();
  AppendItemHeader(item, header);
  hash.Update(header);
  ForEachBodyPiece(BlockBody(item, withBody), [&](std::string_view piece) { hash.Update(piece); });
  hash.Update(kItemTerminator);
}

ItemPtr ReadItemBlock(const MailBox& box, std::string_view text, bool utf8) {
  try {
    FoundFields fields;
    ScanFields(text, fields);
    auto item = std::make_unique<MailItem>();
    std::string scratch;
    auto raw = [&](Field f) { return RawValue(text, fields.valueStart[f], scratch); };
    auto convert = [&](std::string_view bytes) {
      return utf8 ? DecodeUtf8(bytes) : FromSystem(bytes);
    };
    auto text_field = [&](Field f, OptText& target) {
      if (fields.found[f]) target = convert(raw(f));
    };
    auto int_field = [&](Field f, Field alternative, int fallback) {
      int value = 0;
      if (fields.found[f] && ParseSigned(raw(f), value)) return value;
      if (alternative != kFieldCount && fields.found[alternative] &&
          ParseSigned(raw(alternative), value))
        return value;
      return fallback;
    };

    text_field(kSubject, item->Subject);
    text_field(kFrom, item->From);
    text_field(kTo, item->To);
    text_field(kCc, item->Cc);
    text_field(kBcc, item->Bcc);
    text_field(kDate, item->Date);
    text_field(kContentLength, item->Size);
    text_field(kReplyTo, item->ReplyTo);
    text_field(kContentType, item->ContentType);
    text_field(kTransferEncoding, item->Encoding);
    text_field(kDisposition, item->ContentDisposition);
    text_field(kMessageId, item->MessageId);
    text_field(kInReplyTo, item->InReplyTo);
    text_field(kReferences, item->References);
    text_field(kUidl, item->Uidl);
    text_field(kMailBox, item->BoxName);
    if (fields.found[kFile]) {
      text_field(kFile, item->Attach);
    } else if (fields.found[kAttach]) {
      std::wstring list = convert(raw(kAttach));
      for (wchar_t& c : list)
        if (c == L',') c = L'|';
      item->Attach = std::move(list);
    }
    text_field(kHeaderCharset, item->HeadCharset);
    text_field(kBodyCharset, item->BodyCharset);

    item->HeadEncoding = int_field(kHeaderEncoding, kFieldCount, 0);
    item->BodyEncoding = int_field(kBodyEncoding, kFieldCount, 0);
    item->No = int_field(kNo, kMailNo, 0);
    item->Status = int_field(kStatus, kMailStatus, 0);
    item->Mark = int_field(kMark, kFieldCount, item->Status);
    item->Download = int_field(kDownload, kMailDownload, 0);
    if (int_field(kImapHeaders, kFieldCount, 0) == 1) item->ImapHeadersOnly = 1;
    std::uint64_t received = 0;
    if (fields.found[kReceivedAt] && ParseUnsigned64(raw(kReceivedAt), received))
      item->ReceivedAt = received;
    if (box.ReceiveProtocol == 1 && int_field(kImapNew, kFieldCount, 0) == 1) {
      item->ImapNew = 1;
      item->New = 1;
    }
    item->Multipart =
        (item->Attach || (item->ContentType && StartsWithNoCase(*item->ContentType, L"multipart")))
            ? 1
            : 0;
    LimitStoredFields(*item);
    return item;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace velmo
