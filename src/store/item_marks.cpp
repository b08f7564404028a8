/*
 * Updates the status and mark digits of one item directly in the stored file, with a full save as
 * the fallback. WriteItemMarks uses box.SaveState to confirm that the file is the recorded one and
 * to find the item's block, then PatchMarks reads the block, checks it and overwrites the digits.
 * All checks come before the first write, so a refusal leaves the file unchanged. Afterwards the
 * save state is adjusted to match what happened on disk.
 */
#include "store/item_marks.h"

#include <algorithm>
#include <functional>
#include <new>

#include "store/box_file.h"
#include "store/fault_points.h"
#include "store/file_util.h"
#include "store/item_block.h"
#include "store/maildir.h"
#include "store/paths.h"

namespace velmo {
namespace {

// Writes that stay inside one sector reach the disk whole or not at all.
constexpr std::uint64_t kSector = 512;

bool IsFoldSpace(char c) { return c == ' ' || c == '\t'; }

bool SameNameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Where the value of the first line naming the field is a single digit ending its line:
// npos when the field is absent; false when its value is anything else.
bool FindDigitValue(std::string_view block, std::string_view name, size_t& at) {
  // An absent field is not an error: the result is true and at stays npos, so callers must look at
  // both.
  at = std::string_view::npos;
  size_t pos = 0;
  while (pos < block.size()) {
    const size_t crlf = block.find("\r\n", pos);
    const size_t end = crlf == std::string_view::npos ? block.size() : crlf;
    if (end == pos) return true;  // the empty line ends the header block
    const std::string_view line = block.substr(pos, end - pos);
    if (!IsFoldSpace(line[0]) && line.size() > name.size() &&
        SameNameNoCase(line.substr(0, name.size()), name)) {
      size_t value = name.size();
      while (value < line.size() && IsFoldSpace(line[value])) ++value;
      const bool folded = end + 2 < block.size() && IsFoldSpace(block[end + 2]);
      // The new digit has to replace exactly one byte. "X-Status: 2" passes with value at 10 and
      // length 11; "X-Status: 12" does not, nor does a value continued on a folded line. A value
      // of spaces only fails the first test, before line[value] is looked at.
      if (value + 1 != line.size() || line[value] < '0' || line[value] > '9' || folded)
        return false;
      at = pos + value;
      return true;
    }
    pos = end + 2;
  }
  return true;
}

bool SameText(const OptText& a, const OptText& b) { return a == b; }

// The block read from the file must be this item's: its sending fields are compared.
bool IsBlockOf(const ItemPtr& stored, const MailItem& item) {
  // A null item, which ReadItemBlock returns when memory runs out, counts as no match.
  return stored && SameText(stored->Subject, item.Subject) && SameText(stored->To, item.To) &&
         SameText(stored->Cc, item.Cc) && SameText(stored->Bcc, item.Bcc) &&
         SameText(stored->BoxName, item.BoxName) && SameText(stored->Uidl, item.Uidl);
}

// The OVERLAPPED only carries the 64-bit offset, split into two halves; the handle is synchronous,
// so the call returns when the read is done. Fewer bytes than asked for count as failure.
bool ReadAt(HANDLE file, std::uint64_t offset, char* data, DWORD size) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  return ReadFile(file, data, size, &got, &at) && got == size;
}

bool WriteAt(HANDLE file, std::uint64_t offset, const char* data, DWORD size) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD put = 0;
  const bool ok = WriteFile(file, data, size, &put, &at) && put == size;
  StoreFaultPoint("mark-write");
  return ok;
}

bool Flush(HANDLE file) {
  const bool ok = FlushToDisk(file);
  StoreFaultPoint("mark-flush");
  return ok;
}

// The file that holds the header blocks: the data file or the box's index.
bool PlacesFile(const std::wstring& fileName, const MailBox& box, std::wstring& path) {
  // The recorded places are usable only for the same file name and the same store they were taken
  // from.
  const BoxSaveState& state = box.SaveState;
  BoxLocation location;
  if (state.Places.empty() || state.FileName != fileName ||
      !ResolveBoxLocation(CurrentStoreSettings(), fileName, false, location) ||
      location.storeName != state.StoreName)
    return false;
  if (!location.perMessage) return JoinPath(location.folder, fileName, path);
  std::wstring boxFolder;
  return JoinPath(location.folder, fileName, boxFolder) &&
         JoinPath(boxFolder, kIndexFileName, path);
}

// Looks the item up by address, so a copy of a recorded item is not found. Places must be sorted
// in std::less order, which is defined even for unrelated pointers. The result points into Places
// and is invalid once that vector changes.
const StoredPlace* PlaceOf(const BoxSaveState& state, const MailItem& item) {
  const auto less = [](const StoredPlace& place, const MailItem* wanted) {
    return std::less<const MailItem*>()(place.item, wanted);
  };
  const auto found = std::lower_bound(state.Places.begin(), state.Places.end(), &item, less);
  return found != state.Places.end() && found->item == &item ? &*found : nullptr;
}

// kRefused means nothing was written. kFailed means a write, flush or close went wrong and the
// digits on disk are uncertain. kWritten also covers a block that already held the right digits.
enum class Patch { kWritten, kRefused, kFailed };

Patch PatchMarks(const MailBox& box, const MailItem& item, const std::wstring& path,
                 const StoredPlace& place) {
  // Other programs may read the file meanwhile but cannot open it for writing.
  FileHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return Patch::kRefused;
  std::string block(place.length, '\0');
  if (!ReadAt(file.Get(), place.offset, block.data(), place.length)) return Patch::kRefused;
  size_t status = 0, mark = 0;
  if (!FindDigitValue(block, "X-Status:", status) || !FindDigitValue(block, "X-Mark:", mark) ||
      status == std::string::npos || !IsBlockOf(ReadItemBlock(box, block, true), item))
    return Patch::kRefused;
  // Without an "X-Mark:" line the mark is the status: only equal values fit.
  if (mark == std::string::npos && item.Mark != item.Status) return Patch::kRefused;
  std::string patched = block;
  // One character is enough because WriteItemMarks admits only 0 to 9.
  patched[status] = static_cast<char>('0' + item.Status);
  if (mark != std::string::npos) patched[mark] = static_cast<char>('0' + item.Mark);
  // Reads the patched block back in memory, so a block that would not load with the wanted values
  // is refused before the file is touched.
  const ItemPtr check = ReadItemBlock(box, patched, true);
  if (!check || check->Status != item.Status || check->Mark != item.Mark) return Patch::kRefused;
  if (patched == block) return Patch::kWritten;
  const std::uint64_t statusAt = place.offset + status;
  if (mark == std::string::npos) {
    return WriteAt(file.Get(), statusAt, &patched[status], 1) && Flush(file.Get()) && file.Close()
               ? Patch::kWritten
               : Patch::kFailed;
  }
  const std::uint64_t markAt = place.offset + mark;
  const size_t first = std::min(status, mark), last = std::max(status, mark);
  bool ok = false;
  // One write covers both digits and the unchanged bytes between them. Offsets 1030 and 1060 both
  // lie in sector 2 and take one write of 31 bytes; 1000 and 1030 lie in sectors 1 and 2 and are
  // written separately.
  if ((place.offset + first) / kSector == (place.offset + last) / kSector) {
    ok = WriteAt(file.Get(), place.offset + first, &patched[first],
                 static_cast<DWORD>(last - first + 1)) &&
         Flush(file.Get());
  } else {
    // The mark decides whether the item goes out again: it reaches the disk first.
    ok = WriteAt(file.Get(), markAt, &patched[mark], 1) && Flush(file.Get()) &&
         WriteAt(file.Get(), statusAt, &patched[status], 1) && Flush(file.Get());
  }
  return ok && file.Close() ? Patch::kWritten : Patch::kFailed;
}

}  // namespace

bool WriteItemMarks(const std::wstring& fileName, MailBox& box, const MailItem& item) {
  BoxSaveState& state = box.SaveState;
  if (item.Status < 0 || item.Status > 9 || item.Mark < 0 || item.Mark > 9) return false;
  std::wstring path;
  FILETIME time{};
  const StoredPlace* place = nullptr;
  // A different last-write time means that the file changed since the places were recorded, so the
  // offsets may be wrong.
  if (!PlacesFile(fileName, box, path) || !LastWriteTimeOf(path, time) ||
      !SameFileTime(time, state.PlacesTime) || !(place = PlaceOf(state, item)))
    return false;
  Patch result = Patch::kFailed;
  try {
    result = PatchMarks(box, item, path, *place);
  } catch (const std::bad_alloc&) {
    // PatchMarks builds its strings before its first write, so the recorded places remain usable.
    return false;
  }
  if (result == Patch::kRefused) return false;
  // The recorded digest no longer describes the file: the next save writes it whole.
  state.Valid = 0;
  // The write itself changed the file time; without recording the new one, the next call would
  // refuse.
  if (result == Patch::kWritten && LastWriteTimeOf(path, time)) {
    state.PlacesTime = time;
    return true;
  }
  // Emptying the list makes later calls refuse until places are recorded again.
  std::vector<StoredPlace>().swap(state.Places);
  return false;
}

// The full save runs only when the marks could not be written in place.
bool SaveItemMarks(const std::wstring& fileName, MailBox& box, const MailItem& item, int mode) {
  return WriteItemMarks(fileName, box, item) || SaveBoxIfChanged(fileName, box, mode);
}

}  // namespace velmo
