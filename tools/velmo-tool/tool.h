#pragma once
// Shared pieces of the console companion's subcommands.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::tool {

enum ExitCode { kOk = 0, kFailed = 1, kUsage = 2 };

// Arguments after the subcommand name: "--name value" options and positional words.
struct Args {
  std::map<std::wstring, std::wstring> options;
  std::vector<std::wstring> positional;
  bool Has(const std::wstring& name) const { return options.count(name) != 0; }
  std::wstring Get(const std::wstring& name, const std::wstring& fallback) const;
};

// Options listed in valueOptions take a value; flags listed in flagOptions do not.
// Returns false on an unknown option or a missing value.
bool ParseArgs(const std::vector<std::wstring>& words,
               const std::vector<std::wstring>& valueOptions,
               const std::vector<std::wstring>& flagOptions, Args& out, std::wstring& error);

std::string ReadAllStdin();
void WriteStdout(std::string_view bytes);
// Writes a message as UTF-8 to stderr, then LF.
void WriteError(std::wstring_view message);
// Removes one trailing LF or CR LF.
std::string_view StripOneLineEnd(std::string_view text);

struct Command {
  const wchar_t* name;
  const wchar_t* usage;
  int (*run)(const std::vector<std::wstring>& words);
};

// Subcommand tables of the tool's source files.
const std::vector<Command>& TextCommands();
const std::vector<Command>& CoreCommands();
const std::vector<Command>& NetCommands();
const std::vector<Command>& SendCommands();
const std::vector<Command>& StoreCommands();
const std::vector<Command>& ConfigCommands();
const std::vector<Command>& Pop3Commands();
const std::vector<Command>& ShowCommands();
const std::vector<Command>& ImapCommands();
const std::vector<Command>& MovingCommands();

}  // namespace velmo::tool
