/*
 * Decides what an account's filter rules do to an arriving message. EvaluateFilters walks the
 * rules in order, RuleApplies tests their conditions, and AddEffect collects the actions as bits,
 * where earlier rules can block later ones. With filters off, empty text or no applying rule, the
 * default decision stands: receive.
 */
#include "core/receive_filter.h"

#include <new>

#include "core/header_access.h"
#include "core/wildcard.h"
#include "mime/codepage.h"

namespace velmo {
namespace {

bool RuleApplies(const FilterRule& rule, std::string_view text) {
  if (rule.Enable != 1 || rule.Header1.empty()) return false;
  if (!MatchCondition(text, rule.Header1, rule.Content1)) return false;
  return rule.Header2.empty() || MatchCondition(text, rule.Header2, rule.Content2);
}

// Adds one applying rule's bit under the precedence rules.
void AddEffect(unsigned& effects, int action) {
  // Keeps the shift within the 32 bits of effects.
  if (action < 0 || action > 30) return;
  const unsigned bit = 1u << action;
  switch (action) {
    case kFilterActionDontReceive:
    case kFilterActionReceive:
      // The first receive decision wins.
      if (!(effects & (kFilterDontReceive | kFilterReceive))) effects |= bit;
      break;
    case kFilterActionReceiveMark:
    case kFilterActionDeleteMark:
      // The first mark wins, and an earlier "receive" rule rules marks out.
      if (!(effects & (kFilterReceive | kFilterReceiveMark | kFilterDeleteMark))) effects |= bit;
      break;
    default:
      // Order matters: save then receive gives 32 | 2 = 34, but receive then save gives only 2.
      if (!(effects & kFilterReceive)) effects |= bit;
      break;
  }
}

}  // namespace

bool MatchCondition(std::string_view text, std::wstring_view fieldName, std::wstring_view pattern) {
  if (pattern.empty()) return true;
  try {
    // The body is matched as raw bytes, so the pattern is converted to the system code page;
    // header fields are matched as decoded wide text.
    if (EqualsNoCase(fieldName, L"body"))
      return WildcardMatch(std::string_view(ToSystem(pattern)), BodyOf(text));
    const auto value = HeaderDisplay(text, ToSystem(fieldName), true);
    // A missing field is matched as empty text.
    return WildcardMatch(pattern, value ? std::wstring_view(*value) : std::wstring_view());
  } catch (const std::bad_alloc&) {
    return false;
  }
}

FilterDecision EvaluateFilters(const MailBox& account, std::string_view text) {
  FilterDecision decision;
  if (account.FilterEnable != 1 || account.Filters.empty() || text.empty()) return decision;
  unsigned effects = 0;
  for (const FilterRule& rule : account.Filters)
    if (RuleApplies(rule, text)) AddEffect(effects, rule.Action);
  if (effects == 0) return decision;
  decision.effects = effects;
  // Equality, not a bit test: "do not receive" with save gives 33, and the item must still be
  // built for the save-box copy.
  decision.discard = effects == kFilterDontReceive;
  return decision;
}

}  // namespace velmo
