#pragma once
// A private folder per test and small file helpers.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/mail_box.h"
#include "store/file_util.h"
#include "store/store_settings.h"
#include "store/store_ui.h"
#include "support/temp_folder.h"

namespace velmo::test {

void WriteBytes(const std::wstring& path, std::string_view bytes);
std::string ReadBytes(const std::wstring& path);
bool Exists(const std::wstring& path);
// Names of the entries of a folder (no "." and ".."), sorted.
std::vector<std::wstring> ListFolder(const std::wstring& folder);

// A received-looking item; the body is stored as given.
std::unique_ptr<MailItem> MakeItem(const std::wstring& subject, const char* body, int status = 1);
// Items whose bodies and fields are easy to get wrong in storage: bodies already in the
// stored (dot-stuffed) form, so they must come back byte for byte.
MailBox AwkwardItems();

// Dialogs answered by the test: each hook that is set replaces the dialog; an unset one
// answers IDCANCEL, cancels or fails.
struct ScriptedStoreUi final : StoreUi {
  std::function<int(HWND, const std::wstring&, const std::wstring&, UINT)> messageBox;
  std::function<bool(HWND, std::wstring&, const std::wstring&, const std::wstring&, bool)>
      chooseFile;
  std::function<bool(HWND, const std::wstring&)> openWithShell;

  int ShowMessage(HWND owner, const std::wstring& text, const std::wstring& caption,
                  UINT type) override {
    return messageBox ? messageBox(owner, text, caption, type) : IDCANCEL;
  }
  bool ChooseFile(HWND owner, std::wstring& path, const std::wstring& extension,
                  const std::wstring& filter, bool open) override {
    return chooseFile && chooseFile(owner, path, extension, filter, open);
  }
  bool OpenWithShell(HWND owner, const std::wstring& path) override {
    return openWithShell && openWithShell(owner, path);
  }
};

// Every test gets a fresh data folder as the storage settings' data folder.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::wstring Path(const std::wstring& name) const { return folder_ + name; }
  std::wstring folder_;  // ends in "\"
};

}  // namespace velmo::test
