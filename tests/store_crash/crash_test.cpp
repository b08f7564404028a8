// Crash safety of the storage writers. A child process loads a box, changes it and saves it,
// and is killed (TerminateProcess) at the n-th file step (write, flush, move, delete, folder
// creation); the parent then loads the box and requires exactly the old or the new content.
// n runs from 1 until the child finishes without reaching it.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "store/box_file.h"
#include "store/fault_points.h"
#include "store/item_marks.h"
#include "store/maildir.h"
#include "store/paths.h"
#include "store/sha256.h"
#include "store/store_settings.h"
#include "store/store_test_support.h"

namespace velmo {
namespace {

// The child's other exit codes are 0 (saved), 2 (load failed) and 3 (save failed), and
// RunChildProcess adds 1000 and 1001, so 99 can only mean that KillHere ended the process.
constexpr UINT kKilledCode = 99;
// Parent and child both take this folder name from here. The parent creates it under Maildir in
// the seed, and UseFolder puts it into the settings of either process.
constexpr wchar_t kStore[] = L"g0000000000c0ffee";
constexpr wchar_t kBox[] = L"SaveBox.dat";

// KillHere increments g_reached before comparing, so the first step is number 1 and a g_killAt of
// 0 matches no step.
int g_killAt = 0;
int g_reached = 0;

bool KillHere(const char*) {
  if (++g_reached == g_killAt) TerminateProcess(GetCurrentProcess(), kKilledCode);
  return false;
}

// Appends whole lines of 72 bytes until the size is reached, so the result can be up to 71 bytes
// longer than asked; the 80 spare bytes in the reserve cover that. A size of 150000 gives 2084
// lines, 150048 bytes.
std::string Body(int seed, size_t size) {
  std::string body;
  body.reserve(size + 80);
  while (body.size() < size) {
    body.append(70, static_cast<char>('a' + seed % 26));
    body.append("\r\n");
    // Moves to the next letter for the following line. The letter depends on the seed modulo 26,
    // so seeds 26 apart produce the same body.
    ++seed;
  }
  return body;
}

// Version v of the box: the first three items are the same in every version, so that the
// per-message store shares their files; the others change and one disappears.
MailBox Version(int v) {
  MailBox box;
  // Version 0 has three items, version 1 adds v1-3, and version 2 has v2-3 and v2-4 instead.
  // Saving version 2 over version 1 therefore keeps three items, drops one and adds two.
  for (int i = 0; i < 3 + v; ++i) {
    // For example, item 3 of version 1 uses seed 103 and item 4 of version 2 uses seed 204, while
    // items 0 to 2 use their index in all versions.
    const int seed = i < 3 ? i : 100 * v + i;
    box.Items.push_back(
        test::MakeItem(L"v" + std::to_wstring(i < 3 ? 0 : v) + L"-" + std::to_wstring(i),
                       Body(seed, 600000 + 1000 * i).c_str()));
  }
  return box;
}

// The child appends these items before saving and the parent appends them to its expected box.
// Subjects and bodies must depend on nothing but the index, or the two digests would differ.
void AppendNew(MailBox& box) {
  for (int i = 0; i < 3; ++i)
    box.Items.push_back(
        test::MakeItem(L"new-" + std::to_wstring(i), Body(500 + i, 150000).c_str()));
}

// Reduces a box to one value, so that a loaded box can be compared as a whole with the old and the
// new state. The flag is the same kSaveBodies that the saves use.
Sha256Digest DigestOf(const MailBox& box) {
  Sha256Digest digest{};
  BoxContentDigest(box, kSaveBodies, digest);
  return digest;
}

void UseFolder(const std::wstring& folder, bool perMessage) {
  StoreSettings& s = CurrentStoreSettings();
  // The settings are shared by the whole process. Starting from defaults keeps the MaildirMode and
  // MailboxStore of an earlier per-message run from leaking into a data file run.
  s = StoreSettings();
  s.DataFolder = folder;
  if (perMessage) {
    s.MaildirMode = 1;
    s.MailboxStore = kStore;
  }
}

// The send box of the sending test: three queued items, one stored without "X-Mark:".
MailBox Queue() {
  MailBox box;
  // All three items carry the send mark but differ in status, so the parent can tell that an
  // unsent item kept its own status and did not take over another's.
  const int status[] = {kItemNone, kItemSendError, kItemSendMark};
  for (int i = 0; i < 3; ++i) {
    auto item = test::MakeItem(L"queued-" + std::to_wstring(i), Body(i, 20000).c_str(), status[i]);
    item->Mark = kItemSendMark;
    item->To = L"to@velmo.test";
    box.Items.push_back(std::move(item));
  }
  return box;
}

// One line per sent item whose save returned, flushed outside the store's file steps.
void NoteSaved(const std::wstring& folder) {
  HANDLE file = CreateFileW((folder + L"\\saved.txt").c_str(), FILE_APPEND_DATA, 0, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD put = 0;
  // One byte is added per returned save, so the size of the file is the count that the parent
  // reads back. FILE_APPEND_DATA places the byte at the end without seeking.
  WriteFile(file, "x", 1, &put, nullptr);
  FlushFileBuffers(file);
  CloseHandle(file);
}

// The sending cycle's saves: after each message only its marks, then the whole box.
int RunSendingChild(const std::wstring& folder) {
  MailBox box;
  if (!LoadBox(kSendBoxFileName, box)) return 2;
  // Installed after the load, so that step 1 is the first step of the saving and not something the
  // load did.
  SetStoreFaultHook(KillHere);
  for (const ItemPtr& item : box.Items) {
    item->Status = item->Mark = kItemSent;
    item->MessageId = L"<sent@velmo.test>";
    // The note is written only after the save has returned. A kill inside this call may leave the
    // item sent on disk but not noted, which is why the parent accepts more sent items than notes.
    if (!SaveItemMarks(kSendBoxFileName, box, *item, kSaveBodies)) return 3;
    NoteSaved(folder);
  }
  // By now three bytes are noted, so a kill during this last save must still leave all three items
  // marked as sent.
  return SaveBoxIfChanged(kSendBoxFileName, box, kSaveBodies) ? 0 : 3;
}

// --- Child -----------------------------------------------------------------------------

int RunChild(const std::wstring& mode, const std::wstring& folder, int killAt) {
  // These two modes work on the send box and have their own sequence of saves; the remaining modes
  // share the SaveBox.dat code below.
  if (mode == L"send-dat" || mode == L"send-maildir") {
    g_killAt = killAt;
    UseFolder(folder, mode == L"send-maildir");
    return RunSendingChild(folder);
  }
  // KillEverywhere derives the same flag from the same mode name. Both sides must agree, or the
  // child would save in a form that the parent does not look for.
  const bool perMessage = mode != L"dat";
  UseFolder(folder, perMessage);
  MailBox box;
  // In mode maildir-first there is no box folder yet, and this load still has to succeed for the
  // child to get as far as the save.
  if (!LoadBox(kBox, box)) return 2;
  g_killAt = killAt;
  SetStoreFaultHook(KillHere);
  bool ok = false;
  if (mode == L"dat" || mode == L"maildir" || mode == L"maildir-first") {
    MailBox next = Version(2);
    // The old items are released before the list is replaced; the rest of the box stays as it was
    // loaded.
    FreeItems(box.Items);
    box.Items = std::move(next.Items);
    ok = SaveBox(kBox, box, kSaveBodies);
  } else {
    // Taken while the box still equals what was loaded, before the status change and the append,
    // so that StoreSaveAppending receives the state from before both.
    const AppendState state = StoreCaptureAppendState(kBox, box);
    if (mode == L"append-changed") box.Items[0]->Status = kItemRead;  // forces the full save
    AppendNew(box);
    ok = StoreSaveAppending(kBox, box, state);
  }
  return ok ? 0 : 3;
}

// --- Parent ----------------------------------------------------------------------------

void CopyTree(const std::wstring& from, const std::wstring& to) {
  CreateDirectoryW(to.c_str(), nullptr);
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((from + L"\\*").c_str(), &found);
  // A fatal assertion leaves only this call of CopyTree. The caller goes on, and its loop stops at
  // the HasFailure check.
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  do {
    const std::wstring name = found.cFileName;
    // Following "." would copy the folder into itself without end, and ".." would climb out of the
    // tree.
    if (name == L"." || name == L"..") continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      CopyTree(from + L"\\" + name, to + L"\\" + name);
    else
      ASSERT_TRUE(CopyFileW((from + L"\\" + name).c_str(), (to + L"\\" + name).c_str(), FALSE));
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

DWORD RunChildProcess(const std::wstring& mode, const std::wstring& folder, int killAt) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  // The folder is quoted because it may contain spaces. It must not end in a backslash, since the
  // argument parser would read the backslash and the closing quote as a literal quote.
  std::wstring command = L"\"" + std::wstring(self) + L"\" --child " + mode + L" \"" + folder +
                         L"\" " + std::to_wstring(killAt);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, so it gets the string's own mutable buffer and
  // not a constant.
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return 1000;
  // After two minutes the wait gives up and the exit code reads STILL_ACTIVE (259). Like 1000 and
  // 1001, this is neither 0 nor kKilledCode and fails the parent's check.
  WaitForSingleObject(process.hProcess, 120000);
  DWORD code = 1001;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

// The digests say what the box may contain after a kill: before is the seeded state, after is the
// state the child tries to save. The raw bytes serve to check the .bak file.
struct Expected {
  Sha256Digest before{}, after{};
  std::string fileBefore, bakBefore;  // data files only
};

// Kills the writer at every point in turn; returns the number of points tried.
int KillEverywhere(const std::wstring& mode) {
  const bool perMessage = mode != L"dat";
  const std::wstring root = test::MakeTempFolder();
  // The seed is built once and copied for each run, so a half-finished save cannot influence the
  // next kill point.
  const std::wstring seed = root + L"seed\\";
  CreateDirectoryW(seed.c_str(), nullptr);
  if (perMessage) {
    // CreateDirectoryW creates one level at a time, so Maildir has to come before the store folder
    // in it.
    CreateDirectoryW((seed + L"Maildir").c_str(), nullptr);
    CreateDirectoryW((seed + L"Maildir\\" + kStore).c_str(), nullptr);
  }
  UseFolder(seed, perMessage);
  Expected expected;
  if (mode == L"maildir-first") {
    // The box folder does not exist yet: the first save creates it.
    expected.before = DigestOf(MailBox());
    expected.after = DigestOf(Version(2));
  } else {
    MailBox v0 = Version(0), v1 = Version(1);
    // Two saves give the data file a history: it holds version 1, and a .bak from the earlier save
    // lies beside it. Both are read below as the starting point.
    EXPECT_TRUE(SaveBox(kBox, v0, kSaveBodies));
    EXPECT_TRUE(SaveBox(kBox, v1, kSaveBodies));
    expected.before = DigestOf(v1);
    if (mode == L"dat" || mode == L"maildir") {
      expected.after = DigestOf(Version(2));
    } else {
      // Repeats the child's changes in the same order, so that the digest describes the box the
      // child is about to save.
      if (mode == L"append-changed") v1.Items[0]->Status = kItemRead;
      AppendNew(v1);
      expected.after = DigestOf(v1);
    }
    if (!perMessage) {
      expected.fileBefore = test::ReadBytes(seed + kBox);
      expected.bakBefore = test::ReadBytes(seed + kBox + L".bak");
    }
  }
  int killAt = 1;
  for (;; ++killAt) {
    const std::wstring work = root + L"run" + std::to_wstring(killAt);
    CopyTree(root + L"seed", work);
    const DWORD code = RunChildProcess(mode, work, killAt);
    EXPECT_TRUE(code == kKilledCode || code == 0)
        << mode << " point " << killAt << " exit " << code;
    // Loading happens in this process, so its settings must point at the copy the child worked on
    // and no longer at the seed.
    UseFolder(work + L"\\", perMessage);
    MailBox loaded;
    bool strict = false;
    if (perMessage) {
      const std::wstring boxFolder = work + L"\\Maildir\\" + kStore + L"\\" + kBox;
      // A box that never was saved is only there for the tolerant load.
      strict = StoreLoadBox(boxFolder, loaded, mode == L"maildir-first");
    } else {
      strict = LoadBox(kBox, loaded);
    }
    EXPECT_TRUE(strict) << mode << " point " << killAt;
    const Sha256Digest now = DigestOf(loaded);
    const bool isOld = now == expected.before;
    const bool isNew = now == expected.after;
    EXPECT_TRUE(isOld || isNew) << mode << " point " << killAt;
    // An exit code of 0 means the save ran to its end, so the old content is no longer acceptable.
    if (code == 0) {
      EXPECT_TRUE(isNew) << mode << " completed save";
    }
    if (!perMessage) {
      const std::string bak = test::ReadBytes(work + L"\\" + kBox + L".bak");
      // Once the new content is in place, the backup must be the file it replaced. With the old
      // content still there, the kill may have come before or after the backup was renewed, so
      // either backup is right.
      if (isNew) {
        EXPECT_EQ(bak, expected.fileBefore) << "point " << killAt;
      } else {
        EXPECT_TRUE(bak == expected.fileBefore || bak == expected.bakBefore) << "point " << killAt;
      }
    }
    test::RemoveTree(work);
    // The loop ends with the first child that was not killed, or with the first failure, which
    // would probably repeat at the following points.
    if (code != kKilledCode || testing::Test::HasFailure()) break;
  }
  test::RemoveTree(root);
  // The last run was not killed, so it is not counted: a child that first finishes at killAt 8 had
  // 7 kill points.
  return killAt - 1;
}

TEST(CrashSafety, KilledWriterLeavesOldOrNewContent) {
  int total = 0;
  for (const wchar_t* mode : {L"dat", L"maildir", L"maildir-first", L"append", L"append-changed"}) {
    const int points = KillEverywhere(mode);
    std::printf("kill points tried (%ls): %d\n", mode, points);
    // If the hook were not called at all, the first child would finish at once, the count would be
    // 0 and the loop would have proved nothing.
    EXPECT_GT(points, 3);
    total += points;
  }
  std::printf("kill points tried in total: %d\n", total);
}

// A crash while the sent items' marks are saved never brings back the send mark of an item
// whose save had returned, nor of an item before it, and damages nothing else.
TEST(CrashSafety, SentMarksSurviveAKilledSender) {
  for (const bool perMessage : {false, true}) {
    const std::wstring mode = perMessage ? L"send-maildir" : L"send-dat";
    const std::wstring root = test::MakeTempFolder();
    const std::wstring seed = root + L"seed\\";
    CreateDirectoryW(seed.c_str(), nullptr);
    if (perMessage) {
      CreateDirectoryW((seed + L"Maildir").c_str(), nullptr);
      CreateDirectoryW((seed + L"Maildir\\" + kStore).c_str(), nullptr);
    }
    UseFolder(seed, perMessage);
    MailBox queued = Queue();
    // The box is saved in the parent without a hook. The queued copy stays in memory as the
    // reference for status and body.
    ASSERT_TRUE(SaveBox(kSendBoxFileName, queued, kSaveBodies));
    int killAt = 1;
    for (;; ++killAt) {
      const std::wstring work = root + L"run" + std::to_wstring(killAt);
      CopyTree(root + L"seed", work);
      const DWORD code = RunChildProcess(mode, work, killAt);
      EXPECT_TRUE(code == kKilledCode || code == 0) << killAt << " exit " << code;
      UseFolder(work + L"\\", perMessage);
      MailBox loaded;
      ASSERT_TRUE(LoadBox(kSendBoxFileName, loaded)) << killAt;
      ASSERT_EQ(loaded.ItemCount(), 3) << killAt;
      // Counts the sent items from the front and stops at the first unsent one. With marks sent,
      // unsent, sent it is 1, and the loop below then fails on the third item.
      int sent = 0;
      while (sent < 3 && loaded.Items[sent]->Mark == kItemSent) ++sent;
      const std::wstring saved = work + L"\\saved.txt";
      const int returned =
          test::Exists(saved) ? static_cast<int>(test::ReadBytes(saved).size()) : 0;
      // A kill during the second item's save leaves one byte in saved.txt, so one or two sent
      // items are right and none is wrong. Without the file, no save had returned.
      EXPECT_GE(sent, returned) << killAt;
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(loaded.Items[i]->Mark, i < sent ? kItemSent : kItemSendMark) << killAt;
        EXPECT_EQ(loaded.Items[i]->Status, i < sent ? kItemSent : queued.Items[i]->Status)
            << killAt;
        // Saving marks must leave the message text alone, for sent and unsent items alike.
        EXPECT_EQ(loaded.Items[i]->Body, queued.Items[i]->Body) << killAt;
      }
      if (code == 0) {
        EXPECT_EQ(sent, 3);
      }
      test::RemoveTree(work);
      if (code != kKilledCode || testing::Test::HasFailure()) break;
    }
    std::printf("kill points tried (%ls): %d\n", mode.c_str(), killAt - 1);
    EXPECT_GT(killAt - 1, 3);
    test::RemoveTree(root);
  }
}

}  // namespace
}  // namespace velmo

int wmain(int argc, wchar_t** argv) {
  // The child is this same program with the arguments --child, mode, folder and kill point. It
  // returns before Google Test is initialised, so it runs no tests.
  if (argc == 5 && std::wstring(argv[1]) == L"--child")
    return velmo::RunChild(argv[2], argv[3], _wtoi(argv[4]));
  int narrowArgc = 1;
  char name[] = "test_store_crash";
  // Google Test receives a made-up narrow argument list with only a program name, closed by a null
  // pointer as in main.
  char* narrowArgv[] = {name, nullptr};
  testing::InitGoogleTest(&narrowArgc, narrowArgv);
  return RUN_ALL_TESTS();
}
