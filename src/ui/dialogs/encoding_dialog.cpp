/*
 * Runs a modal dialog on a working copy of four values and stores them on OK. EncodingDialog fills
 * the copy from the settings in effect, lets an item's own values replace them, and hands it by
 * reference to EncodingDialogImpl. The dialog writes to the copy in OnOk alone, so a cancel leaves
 * both the item and the options as they were. After OK the copy goes either to the item or to the
 * options, which are then published.
 */
#include "ui/dialogs/encoding_dialog.h"

#include <string>

#include "config/options.h"
#include "mime/charset.h"
#include "mime/text_settings.h"
#include "res/composer_ids.h"
#include "ui/dialogs/dialog_base.h"

namespace velmo {
namespace {

// Serves as the one list entry when no charset could be listed, and as the stored default when the
// charset was left empty.
constexpr wchar_t kUtf8[] = L"UTF-8";
// Header encodings are base64 (2) and quoted-printable (3); bodies add 7bit and 8bit.
constexpr const wchar_t* kEncodingNames[] = {L"7bit", L"8bit", L"base64", L"quoted-printable"};
// The header combo box starts at this entry of kEncodingNames, so its position plus 2 is the
// stored value: position 1 is 3, quoted-printable.
constexpr int kFirstHeaderEncoding = 2;

// The working copy shared by EncodingDialog and the dialog class. Encodings are indexes into
// kEncodingNames.
struct Values {
  std::wstring headCharset, bodyCharset;
  int headEncoding = 0, bodyEncoding = 0;
};

// Reads a control's text. The buffer has one character more than the reported length for the
// terminator, and the string is then cut to what was really copied, so no trailing null stays in
// it. A failed read gives an empty string.
std::wstring ControlText(HWND control) {
  const int length = GetWindowTextLengthW(control);
  if (length <= 0) return std::wstring();
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const int got = GetWindowTextW(control, text.data(), length + 1);
  text.resize(static_cast<size_t>(got > 0 ? got : 0));
  return text;
}

class EncodingDialogImpl : public DialogBase {
 public:
  // Keeps a reference, so the values must outlive the dialog.
  explicit EncodingDialogImpl(Values& values) : values_(values) {}

 protected:
  bool OnInit() override {
    FillCharsets(IDC_ENCODING_HEAD_CHARSET, values_.headCharset);
    FillCharsets(IDC_ENCODING_BODY_CHARSET, values_.bodyCharset);
    HWND head = Item(IDC_ENCODING_HEAD_ENCODING);
    // The names go in by rising value, which lets OnInit and OnOk convert between position and
    // value by adding or subtracting 2. A sorted combo box would break that.
    for (int i = kFirstHeaderEncoding; i < 4; ++i)
      SendMessageW(head, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(kEncodingNames[i]));
    // Headers offer no 7bit or 8bit, so 0 and 1 are shown as base64 and anything above 3 as
    // quoted-printable.
    const int headValue = values_.headEncoding < kFirstHeaderEncoding ? kFirstHeaderEncoding
                          : values_.headEncoding > 3                  ? 3
                                                                      : values_.headEncoding;
    SendMessageW(head, CB_SETCURSEL, static_cast<WPARAM>(headValue - kFirstHeaderEncoding), 0);
    HWND body = Item(IDC_ENCODING_BODY_ENCODING);
    for (const wchar_t* name : kEncodingNames)
      SendMessageW(body, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    // The body offers all four names, so position and value are the same. A value outside 0 to 3
    // selects 7bit.
    const int bodyValue =
        values_.bodyEncoding < 0 || values_.bodyEncoding > 3 ? 0 : values_.bodyEncoding;
    SendMessageW(body, CB_SETCURSEL, static_cast<WPARAM>(bodyValue), 0);
    return true;
  }
  void OnOk() override {
    values_.headCharset = ControlText(Item(IDC_ENCODING_HEAD_CHARSET));
    values_.bodyCharset = ControlText(Item(IDC_ENCODING_BODY_CHARSET));
    // CB_ERR means that nothing is selected; the header then falls back to base64 and the body
    // below to 7bit.
    const LRESULT head = SendMessageW(Item(IDC_ENCODING_HEAD_ENCODING), CB_GETCURSEL, 0, 0);
    values_.headEncoding =
        head == CB_ERR ? kFirstHeaderEncoding : static_cast<int>(head) + kFirstHeaderEncoding;
    const LRESULT body = SendMessageW(Item(IDC_ENCODING_BODY_ENCODING), CB_GETCURSEL, 0, 0);
    values_.bodyEncoding = body == CB_ERR ? 0 : static_cast<int>(body);
    End(IDOK);
  }

 private:
  // Fills one charset combo box and shows the current charset. The charset is set as text instead
  // of being picked by position, so this needs no search for a matching entry.
  void FillCharsets(int id, const std::wstring& current) {
    HWND combo = Item(id);
    ListMailCharsets(combo);
    if (SendMessageW(combo, CB_GETCOUNT, 0, 0) <= 0)
      SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(kUtf8));
    SetWindowTextW(combo, current.c_str());
  }

  Values& values_;
};

}  // namespace

bool EncodingDialog(HWND owner, MailItem* item) {
  // The defaults in effect are the ones the codecs read.
  const TextSettings& defaults = CurrentTextSettings();
  Values values;
  values.headCharset = defaults.HeadCharset;
  values.headEncoding = defaults.HeadEncoding;
  values.bodyCharset = defaults.BodyCharset;
  values.bodyEncoding = defaults.BodyEncoding;
  // An item without its own charset keeps the default encoding too: charset and encoding are taken
  // over as a pair, separately for header and body.
  if (item && item->HeadCharset) {
    values.headCharset = *item->HeadCharset;
    values.headEncoding = item->HeadEncoding;
  }
  if (item && item->BodyCharset) {
    values.bodyCharset = *item->BodyCharset;
    values.bodyEncoding = item->BodyEncoding;
  }
  EncodingDialogImpl dialog(values);
  if (dialog.RunModal(IDD_ENCODING, owner) != IDOK) return false;
  // After OK the item holds both charsets itself, even where they came from the defaults, so later
  // changes to the defaults no longer show for it here.
  if (item) {
    item->HeadCharset = values.headCharset;
    item->HeadEncoding = values.headEncoding;
    item->BodyCharset = values.bodyCharset;
    item->BodyEncoding = values.bodyEncoding;
    return true;
  }
  Options& options = CurrentOptions();
  options.HeadCharset = values.headCharset.empty() ? kUtf8 : values.headCharset;
  options.HeadEncoding = values.headEncoding;
  options.BodyCharset = values.bodyCharset.empty() ? kUtf8 : values.bodyCharset;
  options.BodyEncoding = values.bodyEncoding;
  // Comes after all four assignments, so that what is published is the complete new set.
  PublishOptions(options);
  return true;
}

}  // namespace velmo
