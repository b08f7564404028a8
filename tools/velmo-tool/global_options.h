#pragma once
// Options that come before (or anywhere around) the subcommand and apply to all of them.
#include <string>
#include <vector>

namespace velmo::tool {

struct GlobalOptions {
  std::wstring home;  // --home DIR: the program folder ("Velmo.ini"); empty = the tool's folder
  std::wstring masterPasswordFile;  // --master-password-file FILE
};

GlobalOptions& CurrentGlobalOptions();

// Removes "--home DIR" and "--master-password-file FILE" from the words and keeps them in
// CurrentGlobalOptions(). False (with a message) when a value is missing.
bool TakeGlobalOptions(std::vector<std::wstring>& words, std::wstring& error);

}  // namespace velmo::tool
