#pragma once
// Receive filters: which arriving messages enter an account box, and how they are marked.
#include <string_view>

#include "core/mail_box.h"

namespace velmo {

// Effect bits: bit n stands for action code n.
enum FilterEffect : unsigned {
  kFilterDontReceive = 1u << kFilterActionDontReceive,
  kFilterReceive = 1u << kFilterActionReceive,
  kFilterReceiveMark = 1u << kFilterActionReceiveMark,
  kFilterDeleteMark = 1u << kFilterActionDeleteMark,
  kFilterRead = 1u << kFilterActionRead,
  kFilterSave = 1u << kFilterActionSave,
};

struct FilterDecision {
  unsigned effects = kFilterReceive;
  // Only "do not receive" applied: no item is built at all.
  bool discard = false;
};

FilterDecision EvaluateFilters(const MailBox& account, std::string_view text);
// Field name with its colon, or "body"; an empty pattern matches.
bool MatchCondition(std::string_view text, std::wstring_view fieldName, std::wstring_view pattern);

}  // namespace velmo
