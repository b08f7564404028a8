// Subcommands over the settings file: print the loaded settings, store an account password.
#include <windows.h>

#include "config/account_keys.h"
#include "config/protection.h"
#include "config/secure.h"
#include "config/settings.h"
#include "config/settings_keys.h"
#include "global_options.h"
#include "mime/codepage.h"
#include "shell/app_wiring.h"
#include "tool.h"
#include "tool_home.h"

namespace velmo::tool {
namespace {

// --- JSON output -------------------------------------------------------------------------

std::wstring JsonString(std::wstring_view text) {
  // Text goes out as UTF-16 units and only the finished document is turned into UTF-8, so
  // characters above the control range, surrogate halves included, pass through unchanged.
  std::wstring out = L"\"";
  for (wchar_t c : text) {
    switch (c) {
      case L'"':
        out += L"\\\"";
        break;
      case L'\\':
        out += L"\\\\";
        break;
      case L'\r':
        out += L"\\r";
        break;
      case L'\n':
        out += L"\\n";
        break;
      case L'\t':
        out += L"\\t";
        break;
      default:
        if (c < 0x20) {
          static const wchar_t kHex[] = L"0123456789abcdef";
          out += L"\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += c;
        }
    }
  }
  return out + L"\"";
}

// Keeps an absent value apart from an empty one: no value prints as a bare null, an empty string
// as "".
std::wstring JsonText(const std::optional<std::wstring>& text) {
  return text ? JsonString(*text) : L"null";
}

// Members of one JSON object, one per line at a given indentation.
class JsonObject {
 public:
  // The indent is that of the closing brace; members stand two columns deeper. The opening brace
  // gets no indent, because the caller has already placed it after a key or an array indent.
  explicit JsonObject(int indent) : indent_(indent) {}
  // All the other adders end here. The key is escaped but the value is inserted as it stands, so
  // it must already be valid JSON. The comma goes in front of each member except the first, which
  // leaves none trailing whatever member comes last.
  void Raw(std::wstring_view key, const std::wstring& value) {
    if (!body_.empty()) body_ += L",\n";
    body_ += std::wstring(static_cast<size_t>(indent_ + 2), L' ') + JsonString(key) + L": " + value;
  }
  void Int(std::wstring_view key, int value) { Raw(key, std::to_wstring(value)); }
  void Text(std::wstring_view key, const std::optional<std::wstring>& value) {
    Raw(key, JsonText(value));
  }
  void Bool(std::wstring_view key, bool value) { Raw(key, value ? L"true" : L"false"); }
  // Stands in for a secret: the output tells whether one is set, never its text or length.
  void Stored(std::wstring_view key, bool stored) {
    Raw(key, stored ? L"{\"stored\": true}" : L"{\"stored\": false}");
  }
  std::wstring Close() const {
    return L"{\n" + body_ + L"\n" + std::wstring(static_cast<size_t>(indent_), L' ') + L"}";
  }

 private:
  int indent_;
  std::wstring body_;
};

// Only the first line of an item is indented here. Later lines of a multi-line item keep the
// indent they were built with, so the two must agree: the accounts array has indent 2, which puts
// its braces at column 4, and AccountJson builds its object with 4.
std::wstring JsonArray(const std::vector<std::wstring>& items, int indent) {
  if (items.empty()) return L"[]";
  std::wstring out = L"[\n";
  for (size_t i = 0; i < items.size(); ++i) {
    out += std::wstring(static_cast<size_t>(indent + 2), L' ') + items[i];
    out += i + 1 < items.size() ? L",\n" : L"\n";
  }
  return out + std::wstring(static_cast<size_t>(indent), L' ') + L"]";
}

// The members from the key table sit between others written by hand. It reads CurrentProtection(),
// so it must run before WipeProtection().
std::wstring GeneralJson(const Options& constOptions) {
  Options& o = const_cast<Options&>(constOptions);  // the key accessors are not const
  const ProtectionState& protection = CurrentProtection();
  JsonObject g(2);
  g.Int(L"PasswordProtection", protection.mode);
  g.Text(L"PasswordProtectionInfo", protection.checkValue);
  g.Text(L"DataFileDir", o.DataFileDir);
  g.Int(L"MaildirMode", o.MaildirMode);
  g.Text(L"MailboxStore", o.MailboxStore);
  for (const GeneralKey& key : GeneralKeys()) {
    // The secret flag is tested before the type. In the other order a secret text key would fall
    // into the text branch and be printed in the clear.
    if (key.flags & kKeySecret)
      g.Stored(key.name, !key.textField(o)->empty());
    else if (key.type == KeyType::Int)
      g.Int(key.name, *key.intField(o));
    else
      g.Text(key.name, *key.textField(o));
  }
  g.Int(L"LvColumnOrderVersion", o.LvColumnOrderVersion);
  for (int i = 0; i < kListColumnCount; ++i)
    g.Int(L"LvColOrder-" + std::to_wstring(i), o.LvColOrder[i]);
  g.Int(L"MailBoxCnt", o.MailBoxCnt);
  return g.Close();
}

std::wstring FilterJson(const FilterRule& rule) {
  JsonObject f(6);
  f.Int(L"Enable", rule.Enable);
  f.Int(L"Action", rule.Action);
  f.Text(L"Header1", rule.Header1);
  f.Text(L"Content1", rule.Content1);
  f.Text(L"Header2", rule.Header2);
  f.Text(L"Content2", rule.Content2);
  return f.Close();
}

// The key table drives the output, so a new key of an existing type appears without a change here.
// The switch has no default: a new key type prints nothing until it gets a case.
std::wstring AccountJson(const MailBox& box, int index) {
  JsonObject a(4);
  a.Text(L"section", AccountSection(index));
  for (const AccountKey& key : AccountKeys()) {
    switch (key.type) {
      case AccountKeyType::Int:
        a.Int(key.name, box.*key.intField);
        break;
      case AccountKeyType::Text:
      case AccountKeyType::Signature:
        a.Text(key.name, box.*key.textField);
        break;
      case AccountKeyType::Buffer:
        a.Text(key.name, box.*key.bufferField);
        break;
      case AccountKeyType::MessageId:
        a.Text(key.name, FromSystemOrNull(box.*key.bytesField));
        break;
      case AccountKeyType::Password:
        // The secret is only viewed to see whether it is empty; no copy of it enters the output
        // string.
        a.Stored(key.name, !(box.*key.secretField).view().empty());
        break;
    }
  }
  // Taken from the vector itself, so the count matches the length of the Filters array below.
  a.Int(L"FilterCnt", static_cast<int>(box.Filters.size()));
  std::vector<std::wstring> filters;
  for (const FilterRule& rule : box.Filters) filters.push_back(FilterJson(rule));
  a.Raw(L"Filters", JsonArray(filters, 6));
  return a.Close();
}

// --- Loading without a window ------------------------------------------------------------

// The master password is read once: a wrong one is not tried again.
ConsoleUser SettingsUser() {
  ConsoleUser user;
  user.askOnce = true;
  user.note = MasterNote::kNeededOrUnreadable;
  return user;
}

// --- Subcommands -------------------------------------------------------------------------

int Settings(const std::vector<std::wstring>& words) {
  Args args;
  std::wstring error;
  if (!ParseArgs(words, {}, {}, args, error) || !args.positional.empty()) {
    // An empty error means that the words parsed but a positional argument was left over, so the
    // message has to come from here.
    WriteError(error.empty() ? L"settings takes no arguments" : error);
    return kUsage;
  }
  BoxList boxes;
  ConsoleUser user = SettingsUser();
  if (!LoadToolSettings(boxes, user)) return kFailed;
  const Options& o = CurrentOptions();
  std::vector<std::wstring> accounts;
  // Boxes below kFirstAccountIndex are not accounts and are left out.
  for (int index = kFirstAccountIndex; index < boxes.Count(); ++index)
    accounts.push_back(AccountJson(*boxes.Box(index), index));
  JsonObject root(0);
  // Joined without a separator, so ProgramFolder must end with one.
  root.Text(L"settings_file", o.ProgramFolder + kSettingsFileName);
  root.Text(L"data_folder", o.DataFolder);
  root.Bool(L"first_start", SettingsFirstStart());
  root.Raw(L"general", GeneralJson(o));
  root.Raw(L"accounts", JsonArray(accounts, 2));
  WriteStdout(ToUtf8(root.Close()) + "\n");
  WipeProtection();
  return kOk;
}

int SetPassword(const std::vector<std::wstring>& words) {
  Args args;
  std::wstring error;
  // The count is tested first, which makes the reads of positional[1] valid. The comparison is
  // exact: "POP" is refused.
  if (!ParseArgs(words, {}, {}, args, error) || args.positional.size() != 2 ||
      (args.positional[1] != L"pop" && args.positional[1] != L"smtp")) {
    WriteError(error.empty() ? L"usage: set-password ACCOUNT pop|smtp" : error);
    return kUsage;
  }
  BoxList boxes;
  ConsoleUser user = SettingsUser();
  if (!LoadToolSettings(boxes, user)) return kFailed;
  // The account is looked up before standard input is read, so a mistyped name fails without
  // consuming the password.
  const int index = FindAccount(boxes, std::wstring_view(args.positional[0]));
  if (index < kFirstAccountIndex) {
    WriteError(L"no account named " + args.positional[0]);
    WipeProtection();
    return kFailed;
  }
  std::string input = ReadAllStdin();
  // The conversion reads from input, so the wipe of the raw bytes has to follow it. The wide copy
  // is wiped in turn once AssignSecret has taken it.
  std::wstring password = FromUtf8(StripOneLineEnd(input));
  WipeString(input);
  MailBox& box = *boxes.Box(index);
  AssignSecret(args.positional[1] == L"pop" ? box.Pass : box.SmtpPass, password);
  WipeString(password);
  ProgramSettingsPeers peers;
  // The outcome is kept in a variable so that the protection state is wiped on success and failure
  // alike, yet not before the save is done.
  const bool saved = SaveSettings(nullptr, boxes, false, peers);
  WipeProtection();
  if (!saved) {
    WriteError(L"the settings cannot be saved: " + LastSettingsError());
    return kFailed;
  }
  return kOk;
}

}  // namespace

// One instance for the whole process, created at the first call. Callers get a mutable reference,
// so what TakeGlobalOptions stores is seen by each later caller.
GlobalOptions& CurrentGlobalOptions() {
  static GlobalOptions options;
  return options;
}

// Removes the global options wherever they stand, leaving the words of the subcommand: {"--home",
// "D:\m", "settings"} becomes {"settings"}. A repeated option overwrites the earlier value. On
// failure, options met before the bad one are already stored and removed.
bool TakeGlobalOptions(std::vector<std::wstring>& words, std::wstring& error) {
  GlobalOptions& options = CurrentGlobalOptions();
  for (size_t i = 0; i < words.size();) {
    std::wstring* target = words[i] == L"--home"                   ? &options.home
                           : words[i] == L"--master-password-file" ? &options.masterPasswordFile
                                                                   : nullptr;
    if (!target) {
      ++i;
      continue;
    }
    // The option is the last word. Otherwise the next word is taken as its value, even if it
    // begins with "--".
    if (i + 1 >= words.size()) {
      error = L"option " + words[i] + L" needs a value";
      return false;
    }
    *target = words[i + 1];
    // The index stays put after the erase, because the word behind the pair has moved into
    // position i.
    words.erase(words.begin() + static_cast<std::ptrdiff_t>(i),
                words.begin() + static_cast<std::ptrdiff_t>(i + 2));
  }
  return true;
}

const std::vector<Command>& ConfigCommands() {
  static const std::vector<Command> commands = {
      {L"settings", L"settings  (global: --home DIR, --master-password-file FILE)", Settings},
      {L"set-password", L"set-password ACCOUNT pop|smtp  (stdin: the password)", SetPassword},
  };
  return commands;
}

}  // namespace velmo::tool
