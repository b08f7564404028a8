/*
 * Turns mail items into the cell texts and header titles of the list and orders rows by a signed
 * sort key, whose sign gives the direction. For sorting, MakeKey reduces a row to one byte string
 * or one number, and CompareKeys reads whichever of the two belongs to that key, so both functions
 * must treat a key value alike. Nothing is kept between calls, but the user's locale and time zone
 * affect the results.
 */
#include "ui/mail_list_order.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <numeric>
#include <optional>

#include "mime/codepage.h"
#include "mime/date.h"

namespace velmo {
namespace {

// The position here is the column number that ListCellText switches on, and sort key n belongs to
// column n - 1, so a new order must change all three places.
constexpr const wchar_t* kTitles[kListColumns] = {L"件名", L"差出人", L"日付", L"サイズ",
                                                  L"受信日時"};

std::wstring_view TextOf(const OptText& text) {
  return text ? std::wstring_view(*text) : std::wstring_view();
}

std::wstring DateDisplay(const MailItem& item, bool sendBox) {
  if (!item.Date) return {};
  // Outgoing items keep the header form; received ones already hold the display form.
  return sendBox ? DisplayDate(ToSystem(*item.Date)) : *item.Date;
}

// Local time of a FILETIME count, or nothing when it is 0 or cannot be converted.
std::optional<SYSTEMTIME> LocalTimeOf(std::uint64_t receivedAt) {
  if (receivedAt == 0) return std::nullopt;
  FILETIME utc{static_cast<DWORD>(receivedAt), static_cast<DWORD>(receivedAt >> 32)};
  FILETIME local{};
  SYSTEMTIME st{};
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st)) {
    return std::nullopt;
  }
  return st;
}

std::wstring Cut(std::wstring text, size_t bufferLength) {
  // One place is kept for the closing NUL, and a length of 0 gives 0 instead of wrapping round. A
  // buffer of 100 allows 99 characters, one of 1000 allows 256.
  const size_t limit = std::min(kListTextMax, bufferLength == 0 ? 0 : bufferLength - 1);
  if (text.size() > limit) {
    size_t end = limit;
    // Never leave half of a surrogate pair at the end.
    if (end > 0 && IS_HIGH_SURROGATE(text[end - 1])) --end;
    text.resize(end);
  }
  return text;
}


// Reads the leading digits, so sizes compare by value: as text "300" would come after "2048". A
// missing size gives 0.
std::uint64_t SizeNumber(const MailItem& item) {
  std::uint64_t n = 0;
  for (wchar_t c : TextOf(item.Size)) {
    if (c < L'0' || c > L'9') break;
    // Stops before n * 10 + 9 could overflow, so an overlong number counts as the largest one
    // instead of wrapping to a small one.
    if (n > (UINT64_MAX - 9) / 10) return UINT64_MAX;
    n = n * 10 + static_cast<unsigned>(c - L'0');
  }
  return n;
}

// Arrival time as YYYYMMDDhhmmss; 0 when the item has no time at all.
std::uint64_t ArrivalNumber(const MailItem& item, bool sendBox) {
  if (auto st = LocalTimeOf(item.ReceivedAt)) {
    // The fields are packed into decimal places, so 2024/03/05 14:07:09 becomes 20240305140709 and
    // a later time is a larger number.
    return ((((st->wYear * 100ull + st->wMonth) * 100 + st->wDay) * 100 + st->wHour) * 100 +
            st->wMinute) *
               100 +
           st->wSecond;
  }
  // Without a usable arrival time the date text decides. Its 12 digits end at the minute, so 00
  // seconds are appended to reach the same scale: 202403051407 becomes 20240305140700.
  const std::wstring key = DateSortKey(DateDisplay(item, sendBox));
  if (key.size() != 12) return 0;
  std::uint64_t n = 0;
  for (wchar_t c : key) {
    if (c < L'0' || c > L'9') return 0;
    n = n * 10 + static_cast<unsigned>(c - L'0');
  }
  return n * 100;
}

// The UID of an IMAP item (digits after the last ":" of its Uidl), or nothing.
std::optional<std::uint64_t> ImapUid(const MailItem& item) {
  const std::wstring_view uidl = TextOf(item.Uidl);
  if (uidl.substr(0, 6) != L"IMAP1:") return std::nullopt;
  // The prefix just checked holds a colon, so the search cannot fail. "IMAP1:x:42" gives 42, while
  // nothing or a non-digit after the last colon gives no UID.
  const size_t colon = uidl.find_last_of(L':');
  std::uint64_t n = 0;
  bool any = false;
  for (wchar_t c : uidl.substr(colon + 1)) {
    if (c < L'0' || c > L'9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - L'0');
    any = true;
  }
  if (!any) return std::nullopt;
  return n;
}

template <typename T>
int Sign(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// The ready-made key of one row for one sort key. Texts become the system's sort keys
// (case ignored) once per row, so that each comparison is a byte comparison.
struct RowKey {
  MailItem* item = nullptr;
  std::string text;
  std::uint64_t number = 0;
};

std::string SortKeyOf(std::wstring_view text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(std::min<size_t>(text.size(), 0x3FFFFFFF));
  constexpr DWORD kFlags = LCMAP_SORTKEY | NORM_IGNORECASE;
  // Most keys fit a small buffer; only longer ones ask for their size first.
  char small[512];
  // For sort keys the function writes bytes and counts the buffer in bytes, hence the cast and
  // sizeof.
  int size = LCMapStringW(LOCALE_USER_DEFAULT, kFlags, text.data(), length,
                          reinterpret_cast<LPWSTR>(small), sizeof small);
  std::string key;
  if (size > 0) {
    key.assign(small, static_cast<size_t>(size));
  } else {
    size = LCMapStringW(LOCALE_USER_DEFAULT, kFlags, text.data(), length, nullptr, 0);
    if (size > 0) {
      key.resize(static_cast<size_t>(size));
      if (LCMapStringW(LOCALE_USER_DEFAULT, kFlags, text.data(), length,
                       reinterpret_cast<LPWSTR>(key.data()), size) != size) {
        key.clear();
      }
    }
  }
  if (!key.empty()) {
    // The key ends with a NUL byte that must not take part in the comparison.
    if (key.back() == '\0') key.pop_back();
    return key;
  }
  // Without a system key: the text with letters folded, code unit by code unit.
  std::wstring folded(text);
  CharLowerBuffW(folded.data(), static_cast<DWORD>(folded.size()));
  key.assign(reinterpret_cast<const char*>(folded.data()), folded.size() * sizeof(wchar_t));
  // Swapped bytes make a byte comparison follow the code unit values: U+00FF gives 00 FF and sorts
  // before U+0100 as 01 00; unswapped, FF 00 would sort after 00 01.
  for (size_t i = 0; i + 1 < key.size(); i += 2) std::swap(key[i], key[i + 1]);  // big-endian
  return key;
}

int CompareArrival(const RowKey& a, const RowKey& b, bool descending) {
  // Rows without any time come last in both directions.
  if ((a.number == 0) != (b.number == 0)) return a.number == 0 ? 1 : -1;
  int r = Sign(a.number, b.number);
  if (r == 0) {
    // Equal times are settled by UID when both rows have one, then by No; the sign at the end
    // reverses these tie-breaks too.
    auto ua = ImapUid(*a.item), ub = ImapUid(*b.item);
    if (ua && ub) r = Sign(*ua, *ub);
    if (r == 0) r = Sign(a.item->No, b.item->No);
  }
  return descending ? -r : r;
}

int CompareKeys(const RowKey& a, const RowKey& b, int key) {
  const int k = key < 0 ? -key : key;
  // Arrival gets the direction itself, because negating its result here would move rows without a
  // time to the top.
  if (k == kSortArrival) return CompareArrival(a, b, key < 0);
  int r = 0;
  if (k == 1 || k == 2 || k == 3) {
    r = a.text.compare(b.text);
    r = r < 0 ? -1 : (r > 0 ? 1 : 0);
  } else {
    r = Sign(a.number, b.number);
  }
  return key < 0 ? -r : r;
}

RowKey MakeKey(MailItem* item, int key, bool sendBox) {
  RowKey row{item, {}, 0};
  switch (key < 0 ? -key : key) {
    case 1:
      row.text = SortKeyOf(TextOf(item->Subject));
      break;
    case 2:
      row.text = SortKeyOf(TextOf(sendBox ? item->To : item->From));
      break;
    case 3:
      // Digits when the date could be read, which compare as they are.
      row.text = ToSystem(DateSortKey(DateDisplay(*item, sendBox)));
      break;
    case 4:
      row.number = SizeNumber(*item);
      break;
    case kSortArrival:
      row.number = ArrivalNumber(*item, sendBox);
      break;
    case kSortBoxOrder:
      // The offset keeps negative numbers below 0 in the unsigned field: -1 becomes 2147483646 and
      // 0 becomes 2147483647.
      row.number = static_cast<std::uint64_t>(static_cast<std::int64_t>(item->No) + INT32_MAX);
      break;
    case kSortIconOrder:
      row.number = static_cast<std::uint64_t>(IconOrderKey(*item));
      break;
    case kSortThread:
      row.number = static_cast<std::uint64_t>(static_cast<std::int64_t>(item->PrevNo) + INT32_MAX);
      break;
    // An unknown key leaves text and number blank, so rows compare equal and SortRows keeps their
    // order.
    default:
      break;
  }
  return row;
}

}  // namespace

const wchar_t* ListColumnTitle(int column, bool sendBox) {
  if (column == 1 && sendBox) return L"受取人";
  return column >= 0 && column < kListColumns ? kTitles[column] : L"";
}

std::wstring ThreadIndentPrefix(int indent, size_t bufferLength) {
  if (bufferLength < 5 || indent <= 0) return {};
  // Depth 1 takes 4 characters and a deeper level 4 * depth - 1, so this cap leaves room for the
  // NUL. In a buffer of 20, an indent of 9 becomes depth 4: 11 blanks plus the 4 of the mark, 15
  // in all.
  const int depth =
      static_cast<int>(std::min<size_t>(static_cast<size_t>(indent), (bufferLength - 1) / 4));
  if (depth == 0) return {};
  std::wstring prefix(depth >= 2 ? static_cast<size_t>(4 * depth - 5) : 0, L' ');
  prefix += L"  + ";
  return prefix;
}

std::wstring FormatReceivedAt(std::uint64_t receivedAt) {
  auto st = LocalTimeOf(receivedAt);
  if (!st) return {};
  wchar_t text[32];
  swprintf(text, 32, L"%04u/%02u/%02u %02u:%02u", st->wYear, st->wMonth, st->wDay, st->wHour,
           st->wMinute);
  return text;
}

std::wstring ListCellText(const MailItem& item, int column, bool sendBox, bool threadView,
                          size_t bufferLength) {
  std::wstring text;
  switch (column) {
    case 0: {
      if (threadView) text = ThreadIndentPrefix(item.Indent, bufferLength);
      const std::wstring_view subject = TextOf(item.Subject);
      // The placeholder is for display only; sorting sees the empty subject, which comes first in
      // ascending order.
      text += subject.empty() ? std::wstring_view(L"(no subject)") : subject;
      break;
    }
    case 1:
      text = TextOf(sendBox ? item.To : item.From);
      break;
    case 2:
      text = DateDisplay(item, sendBox);
      break;
    case 3:
      text = TextOf(item.Size);
      break;
    case 4:
      text = item.ReceivedAt ? FormatReceivedAt(item.ReceivedAt) : DateDisplay(item, sendBox);
      break;
    default:
      break;
  }
  return Cut(std::move(text), bufferLength);
}

int SortedColumn(int key) {
  const int k = key < 0 ? -key : key;
  // Key -4 gives column 3; 0 and the keys from 101 up have no column.
  return k >= 1 && k <= kListColumns ? k - 1 : -1;
}

std::wstring SortedColumnTitle(int column, bool sendBox, int key) {
  const wchar_t* title = ListColumnTitle(column, sendBox);
  if (SortedColumn(key) != column) return title;
  wchar_t text[64];
  swprintf(text, 64, L"%ls %ls [%ls]", key > 0 ? L"\u25B2" : L"\u25BC", title,
           key > 0 ? L"昇順" : L"降順");
  return text;
}

int CompareRows(const MailItem& a, const MailItem& b, int key, bool sendBox) {
  return CompareKeys(MakeKey(const_cast<MailItem*>(&a), key, sendBox),
                     MakeKey(const_cast<MailItem*>(&b), key, sendBox), key);
}

void SortRows(std::vector<MailItem*>& rows, int key, bool sendBox) {
  std::vector<RowKey> keys;
  keys.reserve(rows.size());
  for (MailItem* item : rows) keys.push_back(MakeKey(item, key, sendBox));
  // Negating 0 leaves 0, so rows with equal keys keep their order in descending sorts too.
  std::stable_sort(keys.begin(), keys.end(),
                   [key](const RowKey& a, const RowKey& b) { return CompareKeys(a, b, key) < 0; });
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = keys[i].item;
}

}  // namespace velmo
