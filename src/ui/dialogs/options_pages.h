#pragma once
// The pages of the option sheet and what they share while it is open.
#include <string>
#include <vector>

#include "config/options.h"
#include "ui/dialogs/account_page.h"
#include "ui/dialogs/account_sheet_window.h"
#include "ui/dialogs/options_sheet.h"

namespace velmo {

struct OptionSheetState {
  OptionSheetHost& host;
  Options& options;
  FontSetting dialogFont;  // the page "画面" edits this copy; stored at OK
  bool confirmed = false;
  bool customisationReset = false;
  SheetFrame frame;
};

// Refuses an OK: the sheet stays open on this page.
void StayOnPage(HWND page);
// A field of digits; nothing when it holds anything else or nothing.
bool ReadNumberField(HWND page, int id, int& value);
// A .wav file played asynchronously, without the default sound; false when it cannot be.
bool PlaySoundFile(const std::wstring& path);

class OptionPage : public AccountPage {
 public:
  explicit OptionPage(OptionSheetState& state) : state_(state) {}

 protected:
  Options& O() { return state_.options; }
  HWND Sheet() const { return GetParent(Page()); }
  OptionSheetState& state_;
};

class ReceiveOptionsPage : public OptionPage {
 public:
  using OptionPage::OptionPage;

 protected:
  void OnInit() override;
  bool OnCommand(int id, int code) override;
  bool OnApply() override;
};

class SendOptionsPage : public OptionPage {
 public:
  using OptionPage::OptionPage;

 protected:
  void OnInit() override;
  bool OnCommand(int id, int code) override;
  bool OnApply() override;
};

class ComposeOptionsPage : public OptionPage {
 public:
  using OptionPage::OptionPage;

 protected:
  void OnInit() override;
  bool OnApply() override;
  std::span<const ControlAnchor> Anchors() const override;
};

class CheckOptionsPage : public OptionPage {
 public:
  using OptionPage::OptionPage;

 protected:
  void OnInit() override;
  bool OnCommand(int id, int code) override;
  bool OnApply() override;
  std::span<const ControlAnchor> Anchors() const override;

 private:
  void EnableDependents();
  void BrowseSound();
};

class OtherOptionsPage : public OptionPage {
 public:
  using OptionPage::OptionPage;

 protected:
  void OnInit() override;
  bool OnCommand(int id, int code) override;
  bool OnApply() override;

 private:
  void EnableDependents();
};

class ScreenOptionsPage : public OptionPage {
 public:
  using OptionPage::OptionPage;

 protected:
  void OnInit() override;
  bool OnCommand(int id, int code) override;
  bool OnApply() override;

 private:
  void ShowFont();
};

class AdvancedOptionsPage : public OptionPage {
 public:
  using OptionPage::OptionPage;

 protected:
  void OnInit() override;
  bool OnCommand(int id, int code) override;
  bool OnNotify(NMHDR* header, INT_PTR& result) override;
  bool OnApply() override;
  std::span<const ControlAnchor> Anchors() const override;

 private:
  void ShowRow(int row);
  // False when the edited text was refused (the user has been told).
  bool TakeEdit();
  void SetCell(int row);
  void Browse();
  void ResetToDefaults();

  std::vector<std::wstring> texts_;
  std::vector<bool> changed_;
  int selected_ = -1;
  bool showing_ = false;
};

class PreviewOptionsPage : public OptionPage {
 public:
  using OptionPage::OptionPage;

 protected:
  void OnInit() override;
  bool OnApply() override;

 private:
  std::vector<std::wstring> accounts_;
};

class IntegrationOptionsPage : public OptionPage {
 public:
  using OptionPage::OptionPage;

 protected:
  bool OnCommand(int id, int code) override;

 private:
  void OpenLog();
  void PlayStored(const std::wstring& path);
  void Registration(int id);
  void ResetCustomisation();
};

class ImapOptionsPage : public OptionPage {
 public:
  using OptionPage::OptionPage;

 protected:
  void OnInit() override;
  bool OnApply() override;
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) override;

 private:
  void ShowCounts();
};

}  // namespace velmo
