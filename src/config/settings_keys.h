#pragma once
// The GENERAL keys, declared once: name, type, default, load rule and where the value lives.
// One reader and one writer serve them all.
#include <string>
#include <vector>

#include "config/options.h"

namespace velmo {

enum class KeyType {
  Int,
  String,   // written in double quotes
  Escaped,  // multi-line text, written escaped and in double quotes
};

enum KeyFlags : unsigned {
  kKeyDpiScaled = 1,      // stored in 96-DPI units
  kKeyWindowCharset = 2,  // default: the main window's character set
  kKeySecret = 4,         // never shown by diagnostics
};

struct GeneralKey {
  const wchar_t* name;
  KeyType type;
  int* (*intField)(Options&);
  std::wstring* (*textField)(Options&);
  int intDefault;
  const wchar_t* textDefault;  // stored (escaped) form for Escaped keys
  int (*rule)(int);            // load rule, null = used unchanged
  unsigned flags;
};

// The keys read and written by the generic loop, in the order they are written. The storage
// and protection keys, "LvColumnOrderVersion", the column orders and "MailBoxCnt" have rules
// of their own and are not listed.
const std::vector<GeneralKey>& GeneralKeys();

// Load rules with a meaning of their own, exposed for tests.
int SortItemRule(int value);
// Five column positions: kept when each is 0 ... 4 and all differ, else 0, 1, 2, 3, 4.
void ColumnOrderRule(int (&order)[kListColumnCount]);

}  // namespace velmo
