#pragma once
// The advanced settings list: 66 further GENERAL settings in a fixed order, each with its
// kind, range and reset default, shown and edited as text and stored all together.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/options.h"

namespace velmo {

enum class AdvancedKind { Text, Number, Flag, Bit, Escaped, ViewType };

struct AdvancedSetting {
  const wchar_t* label;
  const wchar_t* key;  // the GENERAL key it edits
  AdvancedKind kind;
  int minimum;
  int maximum;
  int mask;              // bit and view type rows
  const wchar_t* reset;  // display form
  const wchar_t* help;   // null: the kind's standard help
};

inline constexpr int kAdvancedRowCount = 66;
inline constexpr size_t kAdvancedTextLimit = 240;
inline constexpr size_t kAdvancedEscapedLimit = 400;

std::span<const AdvancedSetting> AdvancedSettings();
// The help shown for a row (a flag or bit row without its own help gets the standard one).
const wchar_t* AdvancedHelp(const AdvancedSetting& row);
// True for the rows whose value may be picked with a file or folder chooser.
bool AdvancedRowBrowses(const AdvancedSetting& row);

// The row's current value in display form.
std::wstring AdvancedDisplayValue(const AdvancedSetting& row, Options& options);
// Whether a display text is acceptable for the row (kind limits and the row's own checks).
bool ValidateAdvancedValue(const AdvancedSetting& row, std::wstring_view text);
// Validates every changed row first and then stores them all; false (nothing stored) when
// any of them fails. texts and changed hold one entry per row of the table.
bool CommitAdvancedValues(const std::vector<std::wstring>& texts, const std::vector<bool>& changed,
                          Options& options);
// The display texts of the reset defaults, with "DataFileDir" kept at its current value and
// unchanged; every other row is marked changed.
void AdvancedResetTexts(Options& options, std::vector<std::wstring>& texts,
                        std::vector<bool>& changed);

}  // namespace velmo
