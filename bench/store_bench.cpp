// Storage benchmark: a box of N items with B-byte bodies; load against reading the file's
// bytes, save against writing and flushing them, the no-op save against one SHA-256 pass,
// a second save of an unchanged per-message box, and the peak memory.
//   bench_store_bench.exe --items N --body-bytes B [--maildir-items M] [--dir DIR]
#define PSAPI_VERSION 2
#include <windows.h>
#include <psapi.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "core/mail_box.h"
#include "store/box_file.h"
#include "store/file_util.h"
#include "store/maildir.h"
#include "store/paths.h"
#include "store/sha256.h"
#include "store/store_settings.h"

namespace {

using namespace velmo;

// The clock starts when the object is built, so where a Timer is declared decides what it
// measures. Seconds() does not stop it; a later call gives a larger figure from the same start.
struct Timer {
  double start = Now();
  double Seconds() const { return Now() - start; }
};

// Builds the box in memory only, with contents that depend on nothing but the two arguments, so
// two calls with the same values give equal items. Message-ID, UIDL and No differ for each item,
// while the sender repeats after 97 items.
MailBox MakeBox(int items, size_t bodyBytes) {
  MailBox box;
  box.Items.reserve(static_cast<size_t>(items));
  std::string line;
  for (int i = 0; i < items; ++i) {
    auto item = std::make_unique<MailItem>();
    item->From = L"送信者 " + std::to_wstring(i % 97) + L" <sender" + std::to_wstring(i % 97) +
                 L"@example.jp>";
    item->To = L"user@example.jp";
    item->Subject = L"ベンチマーク用の件名 " + std::to_wstring(i);
    item->Date = L"2024/05/01 10:00";
    item->Size = std::to_wstring(bodyBytes + 600);
    item->MessageId = L"<" + std::to_wstring(i) + L".bench@example.jp>";
    item->Uidl = L"UIDL" + std::to_wstring(i);
    item->ContentType = L"text/plain; charset=ISO-2022-JP";
    item->No = i + 1;
    // Status and Mark start out equal and alternate between 1 and 2 along the box, so the item at
    // index 0 has 1.
    item->Status = item->Mark = 1 + i % 2;
    item->Download = 1;
    item->ReceivedAt = 133500000000000000ull + static_cast<unsigned long long>(i);
    std::string body;
    body.reserve(bodyBytes);
    // Lines are 76 letters plus CR LF, 78 bytes each, and the last one is cut to fit. With 4000
    // bytes, 51 full lines make 3978, then 22 letters reach 4000 and the loop breaks because no
    // line end fits. If a single byte is left after the letters it stays unused: 77 gives a body
    // of 76.
    while (body.size() < bodyBytes) {
      const size_t take = std::min<size_t>(76, bodyBytes - body.size());
      // The letter moves on by one with each line and each item: item 0 begins with a line of "a"
      // and then one of "b", item 1 begins with "b". Neighbouring bodies of the same length
      // therefore differ.
      line.assign(take, static_cast<char>('a' + (i + body.size() / 78) % 26));
      body += line;
      if (body.size() + 2 <= bodyBytes) body += "\r\n";
      else break;
    }
    item->Body = std::move(body);
    box.Items.push_back(std::move(item));
  }
  return box;
}

// The peak is counted from the start of the process, so it covers whatever ran before the call and
// cannot fall when memory is freed.
std::uint64_t PeakPrivateBytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return counters.PeakPagefileUsage;
}

// Also a peak over the whole process life: the figure printed at the end includes the data file
// part and is never below the one printed earlier.
std::uint64_t PeakWorkingSet() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return counters.PeakWorkingSetSize;
}

// The baseline for LoadBox: the whole file is brought into one string with no parsing. The time is
// taken before the size is looked at, and a failed read reports a size of 0.
double RawRead(const std::wstring& path, std::uint64_t& size) {
  Timer timer;
  std::optional<std::string> bytes = ReadWholeFile(path);
  const double seconds = timer.Seconds();
  size = bytes ? bytes->size() : 0;
  return seconds;
}

// The baseline for SaveBox: creating, writing, flushing and closing are inside the timing, both
// deletions are outside it. The flush has to stay, or the figure would show little more than a
// copy into the system's cache. The first failing step skips the rest and the result is -1.
double RawWrite(const std::wstring& folder, const std::string& bytes) {
  const std::wstring path = folder + L"raw.bin";
  DeleteFileW(path.c_str());
  Timer timer;
  FileHandle file = CreateNewForWriting(path);
  const bool ok = file.Valid() && WriteAll(file.Get(), bytes) && FlushToDisk(file.Get());
  file.Close();
  const double seconds = timer.Seconds();
  DeleteFileW(path.c_str());
  return ok ? seconds : -1;
}

// The first match wins. A name in the last place has no value after it and is passed over, so the
// fallback applies; a value that is not a number reads as 0.
int Arg(int argc, wchar_t** argv, const wchar_t* name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (wcscmp(argv[i], name) == 0) return _wtoi(argv[i + 1]);
  return fallback;
}

// An empty result means the option was not given, which main takes as the sign to make a folder of
// its own under the temporary path.
std::wstring StringArg(int argc, wchar_t** argv, const wchar_t* name) {
  for (int i = 1; i + 1 < argc; ++i)
    if (wcscmp(argv[i], name) == 0) return argv[i + 1];
  return std::wstring();
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  const int items = Arg(argc, argv, L"--items", 100000);
  const int bodyBytes = Arg(argc, argv, L"--body-bytes", 4000);
  const int maildirItems = Arg(argc, argv, L"--maildir-items", items);
  std::wstring folder = StringArg(argc, argv, L"--dir");
  if (folder.empty()) {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    folder = std::wstring(temp) + L"velmo-bench-" + GuidHex16() + L"\\";
  }
  // File and folder names are appended directly to this path below, so it must end in a backslash.
  if (folder.back() != L'\\') folder.push_back(L'\\');
  CreateDirectoryW(folder.c_str(), nullptr);
  StoreSettings& settings = CurrentStoreSettings();
  // Must be set before the first SaveBox: the box calls are given bare file names, while the raw
  // reads use this folder with the name added.
  settings.DataFolder = folder;
  std::printf("items %d, body bytes %d, folder %ls\n", items, bodyBytes, folder.c_str());

  // Data file: save twice (the second replaces the file and keeps a ".bak").
  double saveFirst = 0, saveReplace = 0;
  {
    // The block ends this box's life before the load, so the built items and the loaded ones are
    // not held at the same time.
    MailBox box = MakeBox(items, static_cast<size_t>(bodyBytes));
    Timer first;
    if (!SaveBox(L"SaveBox.dat", box, kSaveBodies)) return std::printf("save failed\n"), 1;
    saveFirst = first.Seconds();
    box.Items[0]->Status = kItemRead;
    Timer replace;
    if (!SaveBox(L"SaveBox.dat", box, kSaveBodies)) return std::printf("save failed\n"), 1;
    saveReplace = replace.Seconds();
  }
  const std::wstring path = folder + L"SaveBox.dat";
  std::uint64_t fileBytes = 0;
  RawRead(path, fileBytes);  // warm the cache like the load will find it
  // Only this second read counts; it finds the file in the cache, as LoadBox does afterwards.
  const double rawRead = RawRead(path, fileBytes);
  double rawWrite = 0, shaPass = 0;
  {
    std::optional<std::string> bytes = ReadWholeFile(path);
    if (!bytes) return std::printf("read failed\n"), 1;
    rawWrite = RawWrite(folder, *bytes);
    Timer sha;
    Sha256Digest digest{};
    // The pass leaves out the first three bytes of the file. The view keeps the timing free of a
    // copy of the contents; substr throws if the file is shorter than three bytes.
    Sha256Of(std::string_view(*bytes).substr(3), digest);
    shaPass = sha.Seconds();
  }
  const std::uint64_t peakBeforeLoad = PeakPrivateBytes();

  MailBox loaded;
  Timer load;
  if (!LoadBox(L"SaveBox.dat", loaded)) return std::printf("load failed\n"), 1;
  const double loadSeconds = load.Seconds();
  // Nothing touches the box between the load and this save, which is what makes it the no-op case.
  // An edit placed in between would turn the figure into that of a real save.
  Timer noop;
  if (!SaveBoxIfChanged(L"SaveBox.dat", loaded, kSaveBodies)) return std::printf("noop failed\n"), 1;
  const double noopSeconds = noop.Seconds();
  FILETIME after{};
  LastWriteTimeOf(path, after);
  const bool untouched = SameFileTime(after, loaded.SaveState.LastWrite);

  std::printf("data file bytes            %llu\n", static_cast<unsigned long long>(fileBytes));
  std::printf("raw read                   %.3f s\n", rawRead);
  std::printf("LoadBox                    %.3f s  (%.2f x raw read)\n", loadSeconds,
              loadSeconds / rawRead);
  std::printf("raw write + flush          %.3f s\n", rawWrite);
  std::printf("SaveBox, new file          %.3f s  (%.2f x raw write)\n", saveFirst,
              saveFirst / rawWrite);
  std::printf("SaveBox, replacing + .bak  %.3f s  (%.2f x raw write)\n", saveReplace,
              saveReplace / rawWrite);
  std::printf("one SHA-256 pass           %.3f s\n", shaPass);
  std::printf("no-op SaveBoxIfChanged     %.3f s  (%.2f x SHA-256 pass, file %s)\n", noopSeconds,
              noopSeconds / shaPass, untouched ? "untouched" : "REWRITTEN");
  // Wine keeps no useful private-bytes peak; the working set is the process's own memory
  // here (no file is mapped).
  std::printf("peak working set so far    %.1f MB  (%.2f x data file)\n",
              PeakWorkingSet() / 1048576.0,
              static_cast<double>(PeakWorkingSet()) / static_cast<double>(fileBytes));
  (void)peakBeforeLoad;

  // Per-message store.
  FreeItems(loaded.Items);
  loaded.Items.clear();
  // clear() alone keeps the vector's capacity; this asks for that to be given back too before the
  // next box is built.
  loaded.Items.shrink_to_fit();
  MailBox box = MakeBox(maildirItems, static_cast<size_t>(bodyBytes));
  const std::wstring store = L"g" + GuidHex16();
  // CreateDirectoryW makes one level at a time, so the parent comes first. The inner folder must
  // carry the same name that MailboxStore receives below.
  CreateDirectoryW((folder + L"Maildir").c_str(), nullptr);
  CreateDirectoryW((folder + L"Maildir\\" + store).c_str(), nullptr);
  // From here on SaveBox is meant for the per-message store, so the switch has to come after the
  // last data file measurement and before the first save of SendBox.dat.
  settings.MaildirMode = 1;
  settings.MailboxStore = store;
  Timer pmFirst;
  if (!SaveBox(L"SendBox.dat", box, kSaveBodies)) return std::printf("store save failed\n"), 1;
  const double pmFirstSeconds = pmFirst.Seconds();
  // The counter runs for the whole process; taking its value here leaves the reads of the first
  // save out of the printed difference.
  const std::uint64_t readsBefore = MessageFilesRead();
  box.Items[0]->Status = kItemRead;  // the index must be written again
  Timer pmSecond;
  // Saves the same box object again, with one status set and the bodies as they were, so the time
  // shows what a save costs when no message text has changed.
  if (!SaveBox(L"SendBox.dat", box, kSaveBodies)) return std::printf("store save failed\n"), 1;
  const double pmSecondSeconds = pmSecond.Seconds();
  std::printf("per-message store, %d items: first save %.3f s, unchanged second save %.3f s, "
              "message files read %llu\n",
              maildirItems, pmFirstSeconds, pmSecondSeconds,
              static_cast<unsigned long long>(MessageFilesRead() - readsBefore));
  std::printf("peak working set at the end %.1f MB\n", PeakWorkingSet() / 1048576.0);
  return 0;
}
