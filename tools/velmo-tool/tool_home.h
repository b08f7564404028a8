#pragma once
// The program folder, its settings and boxes, loaded as the program does at start-up and
// saved as at exit, for the subcommands that work without a window.
#include <string>

#include "config/protection.h"
#include "config/secure.h"
#include "core/box_list.h"
#include "core/mail_box.h"

namespace velmo::tool {

// The folder of --home, or else the tool's own folder; full path with a trailing separator.
std::wstring ProgramFolder();

// The master password from its file: the first line of at most 4096 bytes, UTF-8 with an
// optional byte order mark.
bool ReadMasterPasswordFile(const std::wstring& path, SecretString& password);

// What a failed load says about a master password that could not be had.
enum class MasterNote { kNone, kNeeded, kNeededOrUnreadable };

// The console in place of the user: messages go to standard error, questions are answered
// "no", the master password comes from --master-password-file and never from a prompt.
// Must outlive the load it answers for.
struct ConsoleUser {
  bool askOnce = false;  // a repeated request gets no password instead of the same file again
  MasterNote note = MasterNote::kNeeded;
  bool (*readPassword)(const std::wstring& path, SecretString& password) = ReadMasterPasswordFile;
  bool asked = false;
  bool masterMissing = false;  // no file given, or it could not be read
};

ProtectionUi ConsoleProtectionUi(ConsoleUser& user);

// The settings with every account's mail. Messages on standard error when it fails.
bool LoadToolSettings(BoxList& boxes, ConsoleUser& user);
// The settings, then the fixed boxes and the address list, as the program starts.
bool LoadAll(BoxList& boxes, ConsoleUser& user);
bool LoadToolData(BoxList& boxes, ConsoleUser& user, bool fixedBoxes);
// The fixed boxes and the settings as at exit; forgets the protection keys.
bool SaveAll(const BoxList& boxes);

// Line ends become spaces, for one-line output.
std::wstring OneLine(std::wstring text);
std::wstring AccountName(const MailBox& box);

}  // namespace velmo::tool
