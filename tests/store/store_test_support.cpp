#include "store_test_support.h"

#include <algorithm>

#include "store/file_util.h"
#include "store/store_ui.h"

namespace velmo::test {

// Replaces the whole file. A failed ASSERT leaves only this function, and the calling test carries
// on with the failure recorded.
void WriteBytes(const std::wstring& path, std::string_view bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
  CloseHandle(file);
  ASSERT_EQ(done, bytes.size());
}

std::string ReadBytes(const std::wstring& path) {
  std::optional<std::string> bytes = ReadWholeFile(path);
  // The marker text keeps a missing file from comparing equal to an empty one.
  return bytes ? *bytes : std::string("<unreadable>");
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::wstring> ListFolder(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found{};
  std::wstring root = folder;
  if (root.back() != L'\\') root.push_back(L'\\');
  HANDLE search = FindFirstFileW((root + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  // The search order depends on the file system, so sorting makes the result predictable.
  std::sort(names.begin(), names.end());
  return names;
}

// A null body leaves Body unset, while "" stores an empty one. The text ends at its first NUL, so
// a body with NULs inside must be assigned afterwards.
std::unique_ptr<MailItem> MakeItem(const std::wstring& subject, const char* body, int status) {
  auto item = std::make_unique<MailItem>();
  item->Subject = subject;
  item->From = L"山田 <yamada@example.jp>";
  item->Date = L"2024/05/01 10:00";
  item->MessageId = L"<" + subject + L"@example.jp>";
  item->Status = item->Mark = status;
  item->Download = 1;
  if (body) item->Body = std::string(body);
  return item;
}

MailBox AwkwardItems() {
  MailBox box;
  using namespace std::string_literals;  // NULs inside
  const std::string bodies[] = {
      "..\r\n",           "a\r\n..\r\nb\r\n..", "X-Status: 5\r\nSubject: fake\r\n\r\nbody\r\n",
      "cr\ronly\r",       "nul\0byte\r\n\0"s,   "\r\n\r\nafter blank lines",
      "lf\n.\rx\nonly\n",
  };
  for (const std::string& body : bodies) {
    // The emoji needs a surrogate pair in Windows wide strings, and the number makes each subject,
    // and so each message id, different.
    box.Items.push_back(MakeItem(L"\U0001F600 \u7d75 " + std::to_wstring(box.Items.size()), ""));
    box.Items.back()->Body = body;
  }
  box.Items[0]->To = L"";  // empty, not absent
  box.Items[0]->Cc.reset();
  box.Items[1]->References = std::wstring(kMaxStoredFieldLength, L'r');  // the longest kept
  box.Items[3]->Cc = L"nul\0in a field"s;
  return box;
}

void StoreTest::SetUp() {
  folder_ = MakeTempFolder();
  // Resetting everything first drops whatever an earlier test left behind, such as a store name or
  // mode.
  CurrentStoreSettings() = StoreSettings();
  CurrentStoreSettings().DataFolder = folder_;
}

void StoreTest::TearDown() {
  CurrentStoreSettings() = StoreSettings();
  RemoveTree(folder_);
}

}  // namespace velmo::test
