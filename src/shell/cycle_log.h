#pragma once
// The session log "Velmo.log" of the data folder, written only with SocLog = 1: a header at
// each session start, every status text, every reported error. UTF-8 without a byte order
// mark, appended with the file shared for reading. Passwords never reach it: the sessions
// show secret commands masked.
#include <string>

#include "config/options.h"

namespace velmo {

class CycleLog {
 public:
  explicit CycleLog(const Options& options) : options_(options) {}
  // CR LF, 32 hyphens and a blank, the short date and time, " (" kind ")".
  void SessionHeader(const wchar_t* kind);
  // A status text; with an account name, "[name] " before it.
  void StatusLine(const std::wstring& accountName, const std::wstring& text);
  void ErrorText(const std::wstring& text);

 private:
  bool On() const { return options_.SocLog == 1; }
  const Options& options_;
};

}  // namespace velmo
