// Subcommands over the local storage: the boxes of a program folder, the items of one box,
// switching the storage kind, and a single data file on its own.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/secure_wipe.h"
#include "config/options.h"
#include "config/protection.h"
#include "config/secure.h"
#include "config/settings.h"
#include "config/store_record.h"
#include "core/box_list.h"
#include "mime/codepage.h"
#include "shell/app_wiring.h"
#include "store/box_file.h"
#include "store/box_loaders.h"
#include "store/file_util.h"
#include "store/migration.h"
#include "store/paths.h"
#include "store/sha256.h"
#include "store/store_error.h"
#include "store/store_settings.h"
#include "tool.h"
#include "tool_home.h"

namespace velmo::tool {
namespace {

// Builds a JSON string literal, quotes included. The text is turned into UTF-8 first, and bytes
// from 0x80 up pass through as they are, so the output is UTF-8 JSON and not pure ASCII.
std::string JsonString(std::wstring_view text) {
  const std::string utf8 = ToUtf8(text);
  std::string out = "\"";
  for (char ch : utf8) {
    // Compared as unsigned: where char is signed, a UTF-8 byte such as 0xE3 would be negative and
    // fall into the control character branch below.
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out.push_back(ch);
    }
  }
  return out + "\"";
}

// Builds one JSON object on one line, in the order of the calls. Key() appends the name and hands
// back the buffer, and the caller appends the value at once, so every Key() must be followed by
// exactly one value.
class JsonLine {
 public:
  // An absent text leaves its key out altogether, so a reader can tell it from an empty text,
  // which is written as "".
  void Text(const char* name, const OptText& value) {
    if (value) Key(name) += JsonString(*value);
  }
  void Str(const char* name, std::wstring_view value) { Key(name) += JsonString(value); }
  void Number(const char* name, long long value) { Key(name) += std::to_string(value); }
  void Null(const char* name) { Key(name) += "null"; }
  std::string Close() { return out_ + "}\n"; }

 private:
  // The name goes in unescaped, so it must be a literal without quotes, backslashes or control
  // characters.
  std::string& Key(const char* name) {
    // The buffer starts as "{", length 1, so only the first key goes without a comma:
    // Number("index", 0) and then Number("items", 2) give {"index":0,"items":2.
    out_ += out_.size() > 1 ? ",\"" : "\"";
    out_ += name;
    out_ += "\":";
    return out_;
  }
  std::string out_ = "{";
};

// The whole master password file, unlike the other subcommands' first 4096 bytes.
bool ReadWholeMasterPasswordFile(const std::wstring& path, SecretString& password) {
  std::optional<std::string> bytes = ReadWholeFile(path);
  if (!bytes) return false;
  // text is a view into bytes, so the password has to be copied out before the wipe below. An
  // empty file still succeeds and yields an empty password.
  std::string_view text = StripOneLineEnd(*bytes);
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  password = SecretString(FromUtf8(text));
  WipeString(*bytes);
  return true;
}

// The settings with every account's mail, then the fixed boxes and the address list. The
// master password is read once, and a missing one is not explained.
bool LoadStoreHome(BoxList& boxes, ConsoleUser& user) {
  // All three fields are set before LoadAll(), because the hooks it installs read them through a
  // reference to user while loading. The caller therefore keeps user alive beyond the load.
  user.askOnce = true;
  user.note = MasterNote::kNone;
  user.readPassword = ReadWholeMasterPasswordFile;
  return LoadAll(boxes, user);
}

// Items can hold empty slots, which are not counted. With slots {A, null, C} the count is 2,
// although "list" shows the items under index 0 and 2.
int NonNullItems(const MailBox& box) {
  int count = 0;
  for (const ItemPtr& item : box.Items)
    if (item) ++count;
  return count;
}

int Boxes(const std::vector<std::wstring>& words) {
  Args args;
  std::wstring error;
  if (!ParseArgs(words, {}, {}, args, error) || !args.positional.empty()) {
    WriteError(error.empty() ? L"boxes takes no arguments" : error);
    return kUsage;
  }
  BoxList boxes;
  ConsoleUser user;
  if (!LoadStoreHome(boxes, user)) return kFailed;
  // The lines are collected and written in one go, so a failed load leaves standard output empty.
  std::string out;
  for (int index = 0; index < boxes.Count(); ++index) {
    const MailBox& box = *boxes.Box(index);
    const std::wstring file = BoxFileName(box, index);
    JsonLine line;
    line.Number("index", index);
    // Unlike JsonLine::Text, a box without a name still gets its key, with an empty value.
    line.Str("name", box.Name ? *box.Name : std::wstring());
    line.Str("file", file);
    // The storage kind is asked for each file, not once for the whole home, so boxes of one home
    // can differ here.
    line.Str("storage", PerMessageInForce(CurrentStoreSettings(), file) ? L"maildir" : L"dat");
    line.Number("items", NonNullItems(box));
    out += line.Close();
  }
  WriteStdout(out);
  WipeProtection();
  return kOk;
}

// One item as a JSON line. The texts are optional and drop out when absent, while the numbers are
// written for every item, zero included.
std::string ItemLine(const MailItem& item, int index) {
  JsonLine line;
  line.Number("index", index);
  line.Text("From", item.From);
  line.Text("To", item.To);
  line.Text("Cc", item.Cc);
  line.Text("Bcc", item.Bcc);
  line.Text("Subject", item.Subject);
  line.Text("Date", item.Date);
  line.Text("Size", item.Size);
  line.Text("ReplyTo", item.ReplyTo);
  line.Text("ContentType", item.ContentType);
  line.Text("Encoding", item.Encoding);
  line.Text("MessageId", item.MessageId);
  line.Text("Uidl", item.Uidl);
  line.Text("InReplyTo", item.InReplyTo);
  line.Text("References", item.References);
  line.Text("BoxName", item.BoxName);
  line.Text("Attach", item.Attach);
  line.Text("HeadCharset", item.HeadCharset);
  line.Text("BodyCharset", item.BodyCharset);
  line.Number("No", item.No);
  line.Number("Status", item.Status);
  line.Number("Mark", item.Mark);
  line.Number("New", item.New);
  line.Number("Download", item.Download);
  line.Number("Multipart", item.Multipart);
  line.Number("ImapNew", item.ImapNew);
  line.Number("ImapHeadersOnly", item.ImapHeadersOnly);
  line.Number("HeadEncoding", item.HeadEncoding);
  line.Number("BodyEncoding", item.BodyEncoding);
  line.Number("ReceivedAt", static_cast<long long>(item.ReceivedAt));
  // null means that the item holds no body, 0 that it holds an empty one.
  if (item.Body)
    line.Number("BodyLength", static_cast<long long>(item.Body->size()));
  else
    line.Null("BodyLength");
  return line.Close();
}

// The index accepted here is the one that "boxes" prints.
int List(const std::vector<std::wstring>& words) {
  Args args;
  std::wstring error;
  if (!ParseArgs(words, {}, {}, args, error) || args.positional.size() != 1) {
    WriteError(error.empty() ? L"usage: list BOX (an index or an account name)" : error);
    return kUsage;
  }
  BoxList boxes;
  ConsoleUser user;
  if (!LoadStoreHome(boxes, user)) return kFailed;
  const std::wstring& which = args.positional[0];
  int index = -1;
  // A word of one to eight digits is taken as an index and not looked up as a name. Eight digits
  // reach at most 99999999, which fits an int, so stoi cannot throw; longer digit strings go to
  // the name lookup.
  if (!which.empty() && which.find_first_not_of(L"0123456789") == std::wstring::npos &&
      which.size() < 9)
    index = std::stoi(which);
  else
    index = FindAccount(boxes, std::wstring_view(which));
  // Catches both an index out of range and a name that was not found, before the box is
  // dereferenced.
  if (!boxes.Box(index)) {
    WriteError(L"no box " + which);
    WipeProtection();
    return kFailed;
  }
  std::string out;
  const MailBox& box = *boxes.Box(index);
  // The printed index is the slot in Items, so skipped empty slots leave gaps in the numbering.
  for (int i = 0; i < box.ItemCount(); ++i)
    if (box.Items[static_cast<size_t>(i)]) out += ItemLine(*box.Items[static_cast<size_t>(i)], i);
  WriteStdout(out);
  WipeProtection();
  return kOk;
}

int Migrate(const std::vector<std::wstring>& words) {
  Args args;
  std::wstring error;
  if (!ParseArgs(words, {}, {}, args, error) || args.positional.size() != 1 ||
      (args.positional[0] != L"maildir" && args.positional[0] != L"dat")) {
    WriteError(error.empty() ? L"usage: migrate maildir|dat" : error);
    return kUsage;
  }
  const bool toPerMessage = args.positional[0] == L"maildir";
  BoxList boxes;
  ConsoleUser user;
  if (!LoadStoreHome(boxes, user)) return kFailed;
  // Asking for the kind already in force changes nothing and counts as success, though the notice
  // goes to standard error.
  if (PerMessageStoreInForce(CurrentStoreSettings()) == toPerMessage) {
    WriteError(L"the mail is already kept that way");
    WipeProtection();
    return kOk;
  }
  ProgramSettingsPeers peers;
  SettingsStoreRecord record(boxes, peers);
  SwitchReport report;
  // Only kDone leaves the switch; both failures wipe the protection data and return by themselves,
  // so the result line below appears for a finished switch alone.
  switch (SwitchStorage(toPerMessage, boxes, record, nullptr, report)) {
    case SwitchResult::kCopyFailed: {
      // The report tells how far the copy came. A failure that belongs to no box has an empty name
      // and is shown as "(storage)".
      const std::wstring& name = report.currentName;
      const std::wstring& step = report.currentStep;
      std::wstring line = L"migration failed: box " +
                          (name.empty() ? std::wstring(L"(storage)") : name) + L", step " + step +
                          L" (" + StepDisplayText(step) + L")";
      if (!LastStoreError().empty()) line += L": " + LastStoreError();
      WriteError(line);
      WipeProtection();
      return kFailed;
    }
    case SwitchResult::kRecordFailed:
      WriteError(L"the settings cannot be written: " + LastSettingsError());
      WipeProtection();
      return kFailed;
    case SwitchResult::kDone:
      break;
  }
  const std::wstring& newStore = report.newStore;
  JsonLine line;
  line.Str("store", newStore);
  line.Str("storage", toPerMessage ? L"maildir" : L"dat");
  WriteStdout(line.Close());
  WipeProtection();
  return kOk;
}

// Works on a single file without loading a program folder, which is why there is no
// LoadStoreHome() at the start and no WipeProtection() at the end.
int BoxInfo(const std::vector<std::wstring>& words) {
  Args args;
  std::wstring error;
  if (!ParseArgs(words, {}, {}, args, error) || args.positional.size() != 1) {
    WriteError(error.empty() ? L"usage: box-info FILE" : error);
    return kUsage;
  }
  wchar_t full[MAX_PATH] = {};
  const DWORD length = GetFullPathNameW(args.positional[0].c_str(), MAX_PATH, full, nullptr);
  // GetFullPathNameW returns 0 on failure and the needed size when the buffer is too small; in
  // either case full holds no usable path.
  if (length == 0 || length >= MAX_PATH) {
    WriteError(L"bad path: " + args.positional[0]);
    return kFailed;
  }
  const std::wstring path = full;
  const size_t slash = path.find_last_of(L'\\');
  // The box load reads a missing file as an empty box; here it is a wrong name.
  const PathKind kind = QueryPath(path);
  // kError is let through, so that the load below meets the same trouble and reports it with the
  // store's own error text.
  if (kind != PathKind::kFile && kind != PathKind::kError) {
    WriteError((kind == PathKind::kMissing ? L"no such file: " : L"not a file: ") + path);
    return kFailed;
  }
  MailBox box;
  box.ReceiveProtocol = 1;  // every stored flag is read
  Sha256Digest digest{};
  // The digest is taken only after a successful load; otherwise an unfilled box would be hashed.
  if (!LoadDataFileAt(path.substr(0, slash + 1), path.substr(slash + 1), box, false) ||
      !BoxContentDigest(box, kSaveBodies, digest)) {
    WriteError(L"cannot load " + path + L": " + LastStoreError());
    return kFailed;
  }
  JsonLine line;
  line.Number("items", NonNullItems(box));
  line.Str("sha256", FromUtf8(DigestHex(digest)));
  WriteStdout(line.Close());
  return kOk;
}

}  // namespace

// The table is built on the first call and lives until the program ends, so callers may keep
// pointers to it and its entries.
const std::vector<Command>& StoreCommands() {
  static const std::vector<Command> commands = {
      {L"boxes", L"[--home DIR] boxes                  one JSON line per box", Boxes},
      {L"list", L"[--home DIR] list BOX                one JSON line per item of the box", List},
      {L"migrate", L"[--home DIR] migrate maildir|dat  switch the storage kind, verified", Migrate},
      {L"box-info", L"box-info FILE                      item count and digest of a data file",
       BoxInfo},
  };
  return commands;
}

}  // namespace velmo::tool
