#pragma once
// What the mail list shows and how it orders rows, without the control: column texts, the
// thread indent, the sort comparison and the header titles.
#include <cstdint>
#include <string>
#include <vector>

#include "core/mail_item.h"

namespace velmo {

inline constexpr int kListColumns = 5;
// Row texts handed to the control are cut to this many characters.
inline constexpr size_t kListTextMax = 256;

// Sort keys: ±1…±5 columns (5 = arrival time), ±101 box order, ±102 icon order, 103 threads.
inline constexpr int kSortBoxOrder = 101;
inline constexpr int kSortIconOrder = 102;
inline constexpr int kSortThread = 103;
inline constexpr int kSortArrival = 5;

// "件名", "差出人" or in the send box "受取人", "日付", "サイズ", "受信日時".
const wchar_t* ListColumnTitle(int column, bool sendBox);

// Text of one cell, at most bufferLength - 1 characters (and never above kListTextMax).
std::wstring ListCellText(const MailItem& item, int column, bool sendBox, bool threadView,
                          size_t bufferLength);

// The blanks and "  + " that put a thread reply under its parent (empty at depth 0 or when
// the buffer cannot hold five characters).
std::wstring ThreadIndentPrefix(int indent, size_t bufferLength);

// "yyyy/MM/dd HH:mm" of a FILETIME count in local time.
std::wstring FormatReceivedAt(std::uint64_t receivedAt);

// Header title of a column under a sort key: "▲ 件名 [昇順]" for the sorted column.
std::wstring SortedColumnTitle(int column, bool sendBox, int key);
// The column that shows the sort mark of a key, or -1.
int SortedColumn(int key);

// Sorts rows in place by a key. Per-row keys are computed once, so a large box sorts in
// O(n log n) comparisons of ready values. The order of equal rows is kept.
void SortRows(std::vector<MailItem*>& rows, int key, bool sendBox);

// One comparison (ascending form applied with the key's sign); for tests and single
// insertions.
int CompareRows(const MailItem& a, const MailItem& b, int key, bool sendBox);

}  // namespace velmo
