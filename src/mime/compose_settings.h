#pragma once
// The options that outgoing message composition reads. The caller that loads the settings
// copies them here; until then the record holds the program's defaults.
#include <string>

namespace velmo {

// Characters that may hang past the wrap column, and characters that must not end a line,
// for double-byte (Bura, Oida) and single-byte (sBura, sOida) characters.
struct LineBreakSets {
  std::wstring Bura =
      L"、。，．？！゛゜…‥・’”：；）〕］｝〉》」』】≫々ゝゞぁぃぅぇぉっゃゅょァィゥェォッャュョー";
  std::wstring Oida = L"‘“￥＄（［｛「〔《『【〈≪";
  std::wstring sBura = L",.?!%:;)]}｣｡､ﾞﾟ";
  std::wstring sOida = L"\\$([{｢";
};

struct ComposeSettings {
  int SendDate = 1;
  int SendMessageId = 1;
  int EncodeType = 0;  // 0 = RFC 2231 attachment names, 1 = encoded words
  int WordBreakSize = 70;
  std::wstring QuotationChar = L">";
  int QuotationBreak = 1;
  LineBreakSets Breaks;
};

// The process-wide record (user-interface thread only).
ComposeSettings& CurrentComposeSettings();

}  // namespace velmo
