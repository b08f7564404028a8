#pragma once
// The composer's text on its way to the stored body: line wrapping with Japanese
// line-breaking rules and protection of line starts. Lines end in CR LF.
#include <string>
#include <string_view>

#include "mime/compose_settings.h"

namespace velmo {

// Wraps at `column` bytes of the system code page (0 or less: no wrapping). With
// quotationBreak, lines that begin with quotationMark are left whole.
std::wstring WrapBodyText(std::wstring_view text, std::wstring_view quotationMark, int column,
                          bool quotationBreak, const LineBreakSets& sets);
// The length WrapBodyText gives, without building the text.
size_t WrapBodyTextLength(std::wstring_view text, std::wstring_view quotationMark, int column,
                          bool quotationBreak, const LineBreakSets& sets);

// ">" before every line that begins with "from:" (any case); a "." that starts the text or
// follows an LF is doubled.
std::wstring EscapeBodyLines(std::wstring_view text);
size_t EscapeBodyLinesLength(std::wstring_view text);

// Composer text (CR LF lines) to the stored body: wrapped with the settings, protected, and
// converted to the body charset (the system code page when that gives nothing).
std::string PrepareStoredBody(std::wstring_view text, std::wstring_view bodyCharset,
                              const ComposeSettings& settings);

}  // namespace velmo
