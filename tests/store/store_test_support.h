#pragma once
// A private folder per test and small file helpers.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/mail_box.h"
#include "store/file_util.h"
#include "store/store_settings.h"

namespace velmo::test {

std::wstring MakeTempFolder();
void RemoveTree(const std::wstring& folder);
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

// Every test gets a fresh data folder as the storage settings' data folder.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::wstring Path(const std::wstring& name) const { return folder_ + name; }
  std::wstring folder_;  // ends in "\"
};

}  // namespace velmo::test
