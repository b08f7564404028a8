// Registration as the mail client, against the registry of the test's Wine prefix.
#include "config/registration.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "config/options.h"

namespace velmo {
namespace {

const std::wstring kFirst = L"C:\\Velmo One\\VelmoP64.exe";
const std::wstring kSecond = L"D:\\Other\\VelmoP64.exe";

std::optional<std::wstring> Value(const std::wstring& key, const wchar_t* name) {
  wchar_t buffer[1024] = {};
  DWORD size = sizeof(buffer);
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(buffer);
}

bool KeyExists(const wchar_t* key) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  RegCloseKey(handle);
  return true;
}

class Registration : public ::testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override {
    Clear();
    CurrentOptions().ShellIcon.clear();
  }
  static void Clear() {
    for (const wchar_t* key : {kIntegrationKey, kMailtoClassKey, kAppPathsKey})
      RegDeleteTreeW(HKEY_CURRENT_USER, key), RegDeleteKeyW(HKEY_CURRENT_USER, key);
    HKEY apps = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\RegisteredApplications", 0, KEY_SET_VALUE,
                      &apps) == ERROR_SUCCESS) {
      RegDeleteValueW(apps, L"Velmo Custom");
      RegCloseKey(apps);
    }
  }
};

TEST_F(Registration, WritesEveryKeyAndRegistersTwice) {
  ASSERT_EQ(RegisterMailApp(kFirst), 0);
  ASSERT_EQ(RegisterMailApp(kFirst), 0);
  ASSERT_EQ(RegisterLaunchName(kFirst), 0);
  const std::wstring caps = L"Software\\VelmoCustom\\Integration\\Capabilities";
  struct Expect {
    std::wstring key;
    const wchar_t* name;
    std::wstring data;
  };
  const Expect expects[] = {
      {kIntegrationKey, L"OwnerExe", kFirst},
      {kMailtoClassKey, nullptr, L"Velmo Plus mailto"},
      {kMailtoClassKey, L"URL Protocol", L""},
      {std::wstring(kMailtoClassKey) + L"\\DefaultIcon", nullptr, L"\"" + kFirst + L"\",0"},
      {std::wstring(kMailtoClassKey) + L"\\shell\\open\\command", nullptr,
       L"\"" + kFirst + L"\" \"%1\""},
      {caps, L"ApplicationName", L"Velmo Plus"},
      {caps, L"ApplicationDescription",
       L"Velmo Plus: POP3/IMAP mail client with customizable previews"},
      {caps, L"ApplicationIcon", L"\"" + kFirst + L"\",0"},
      {caps + L"\\UrlAssociations", L"mailto", L"VelmoCustom.mailto"},
      {L"Software\\RegisteredApplications", L"Velmo Custom", caps},
      {kAppPathsKey, nullptr, kFirst},
      {kAppPathsKey, L"Path", L"C:\\Velmo One"},
  };
  for (const Expect& e : expects)
    EXPECT_EQ(Value(e.key, e.name).value_or(L"(missing)"), e.data)
        << (e.name ? std::string(e.name, e.name + wcslen(e.name)) : "default");
  EXPECT_EQ(Unregister(kFirst), 0);
  for (const wchar_t* key : {kIntegrationKey, kMailtoClassKey, kAppPathsKey})
    EXPECT_FALSE(KeyExists(key));
  EXPECT_FALSE(Value(L"Software\\RegisteredApplications", L"Velmo Custom"));
}

TEST_F(Registration, AnotherCopyIsRefusedAndLeavesTheKeys) {
  ASSERT_EQ(RegisterMailApp(kFirst), 0);
  EXPECT_EQ(RegisterMailApp(kSecond), 183);
  EXPECT_EQ(RegisterLaunchName(kSecond), 183);
  EXPECT_EQ(Unregister(kSecond), 5);
  EXPECT_EQ(Value(kIntegrationKey, L"OwnerExe"), kFirst);
  EXPECT_TRUE(KeyExists(kMailtoClassKey));
}

TEST_F(Registration, ForeignCommandWithoutOwnerMarkIsRefused) {
  ASSERT_EQ(RegisterMailApp(kFirst), 0);
  RegDeleteTreeW(HKEY_CURRENT_USER, kIntegrationKey);
  RegDeleteKeyW(HKEY_CURRENT_USER, kIntegrationKey);
  EXPECT_EQ(RegisterMailApp(kSecond), 183);
  EXPECT_EQ(Unregister(kSecond), 5);
}

TEST_F(Registration, RemovalAfterOnlyTheLaunchName) {
  ASSERT_EQ(RegisterLaunchName(kFirst), 0);
  EXPECT_FALSE(KeyExists(kMailtoClassKey));
  EXPECT_EQ(Unregister(kFirst), 0);
  EXPECT_FALSE(KeyExists(kAppPathsKey));
  EXPECT_FALSE(KeyExists(kIntegrationKey));
}

TEST_F(Registration, ShellIconIsUsedVerbatim) {
  CurrentOptions().ShellIcon = L"C:\\icons\\mail.ico,3";
  ASSERT_EQ(RegisterMailApp(kFirst), 0);
  EXPECT_EQ(Value(std::wstring(kMailtoClassKey) + L"\\DefaultIcon", nullptr),
            L"C:\\icons\\mail.ico,3");
}

}  // namespace
}  // namespace velmo
