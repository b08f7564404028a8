// The protection dialog, driven through its controls while it runs modally.
#include "config/protection_dialog.h"

#include <gtest/gtest.h>

#include <functional>

#include "config/messages.h"
#include "config_test_util.h"
#include "support/message_boxes.h"

namespace velmo {
namespace {

// Runs the modal protection forms on the test thread and works their controls from a timer. Drive
// publishes the script through g_script and starts the timer, then show enters the modal message
// loop, which dispatches Tick; Tick finds the visible dialog and hands it to the script. The
// script has to end with a click that closes the dialog, because show does not return before that.
// g_script points at a parameter of Drive, so it is valid only during that call.
std::function<void(HWND)>* g_script = nullptr;

VOID CALLBACK Tick(HWND, UINT, UINT_PTR id, DWORD) {
  HWND dialog = test::FindThreadDialog();
  if (!dialog || !g_script) return;
  KillTimer(nullptr, id);
  auto script = std::move(*g_script);
  g_script = nullptr;
  script(dialog);
}

// Runs the script against the dialog once it is shown by `show`.
template <typename Show>
auto Drive(std::function<void(HWND)> script, Show show) {
  g_script = &script;
  // Without a window the requested id 0 is ignored; the system picks one and passes it to Tick,
  // which needs it for KillTimer.
  SetTimer(nullptr, 0, 30, Tick);
  return show();
}

std::wstring Text(HWND dialog, int id) {
  wchar_t text[512] = {};
  GetDlgItemTextW(dialog, id, text, 512);
  return text;
}

RECT ClientRectOf(HWND dialog, int id) {
  RECT r = {};
  HWND control = GetDlgItem(dialog, id);
  GetWindowRect(control, &r);
  // A RECT is two adjacent points, hence the count of 2; all results share the dialog's client
  // coordinates and can be compared.
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// SendMessageW returns after the click is handled, so the script can check its effect on the next
// line.
void Click(HWND dialog, int id) { SendMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

TEST(ProtectionDialog, UnlockFormReturnsTheTypedPasswordAndIsLaidOut) {
  test::ScriptedUser user;
  RECT window = {};
  std::wstring title;
  bool ordered = false;
  auto typed = Drive(
      [&](HWND dialog) {
        GetWindowRect(dialog, &window);
        wchar_t caption[128] = {};
        GetWindowTextW(dialog, caption, 128);
        title = caption;
        const RECT label = ClientRectOf(dialog, kIdPasswordLabel);
        const RECT edit = ClientRectOf(dialog, kIdPassword);
        const RECT note = ClientRectOf(dialog, kIdNote);
        const RECT ok = ClientRectOf(dialog, IDOK);
        const RECT cancel = ClientRectOf(dialog, IDCANCEL);
        ordered = label.bottom <= edit.top && edit.bottom <= note.top && note.bottom <= ok.top &&
                  ok.right <= cancel.left;
        // EXPECT, not ASSERT: a fatal failure would leave the script before its final click, and
        // the modal loop would go on.
        EXPECT_EQ(Text(dialog, IDOK), msg::kUnlockButton);
        SetDlgItemTextW(dialog, kIdPassword, L"typed master password");
        Click(dialog, IDOK);
      },
      [] { return ShowUnlockDialog(nullptr); });
  ASSERT_TRUE(typed.has_value());
  EXPECT_EQ(typed->str(), L"typed master password");
  EXPECT_EQ(title, msg::kUnlockTitle);
  EXPECT_GE(window.right - window.left, 660);
  EXPECT_LT(window.bottom - window.top, window.right - window.left);
  EXPECT_TRUE(ordered);

  auto cancelled =
      Drive([](HWND dialog) { Click(dialog, IDCANCEL); }, [] { return ShowUnlockDialog(nullptr); });
  EXPECT_FALSE(cancelled.has_value());
}

TEST(ProtectionDialog, ChangeFormChecksTheNewMasterPasswordBeforeClosing) {
  test::ScriptedUser user;
  ProtectionChoice choice;
  bool startedDisabled = false, enabledByMaster = false, clearedAfterRefusal = false;
  std::wstring current;
  const bool ok = Drive(
      [&](HWND dialog) {
        current = Text(dialog, kIdCurrentMode);
        EXPECT_EQ(IsDlgButtonChecked(dialog, kIdModeDpapi), BST_CHECKED);
        startedDisabled = !IsWindowEnabled(GetDlgItem(dialog, kIdPassword));
        Click(dialog, kIdModeMaster);
        enabledByMaster = IsWindowEnabled(GetDlgItem(dialog, kIdConfirm)) != FALSE;
        SetDlgItemTextW(dialog, kIdPassword, L"elevenchars");
        SetDlgItemTextW(dialog, kIdConfirm, L"elevenchars");
        Click(dialog, IDOK);  // refused: too short, the dialog stays
        clearedAfterRefusal = Text(dialog, kIdPassword).empty() && Text(dialog, kIdConfirm).empty();
        SetDlgItemTextW(dialog, kIdPassword, L"twelve chars!");
        SetDlgItemTextW(dialog, kIdConfirm, L"twelve chars?");
        Click(dialog, IDOK);  // refused: different
        SetDlgItemTextW(dialog, kIdPassword, L"twelve chars!");
        SetDlgItemTextW(dialog, kIdConfirm, L"twelve chars!");
        Click(dialog, IDOK);
      },
      [&] { return ShowChangeDialog(nullptr, kProtectionDpapi, choice, user.ui.showMessage); });
  ASSERT_TRUE(ok);
  EXPECT_EQ(current, L"現在の保存方式：Windows保護（DPAPI）");
  EXPECT_TRUE(startedDisabled);
  EXPECT_TRUE(enabledByMaster);
  EXPECT_TRUE(clearedAfterRefusal);
  EXPECT_EQ(user.messages, (std::vector<std::wstring>{msg::kMasterRule, msg::kMasterRule}));
  EXPECT_EQ(choice.mode, kProtectionMaster);
  EXPECT_EQ(choice.newPassword.str(), L"twelve chars!");
}

TEST(ProtectionDialog, ChangeFormKeepsTheMasterPasswordWhenBothFieldsStayEmpty) {
  test::ScriptedUser user;
  ProtectionChoice choice;
  const bool ok = Drive(
      [](HWND dialog) { Click(dialog, IDOK); },
      [&] { return ShowChangeDialog(nullptr, kProtectionMaster, choice, user.ui.showMessage); });
  ASSERT_TRUE(ok);
  EXPECT_TRUE(user.messages.empty());
  EXPECT_EQ(choice.mode, kProtectionMaster);
  EXPECT_TRUE(choice.newPassword.empty());
}

}  // namespace
}  // namespace velmo
