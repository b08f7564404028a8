#pragma once
// User-visible texts of outgoing message composition.

#include "base/version.h"

namespace velmo::compose_text {

inline constexpr wchar_t kAttachmentUnreadable[] =
    L"添付ファイルが見つからないか、読み込めませんでした (大きすぎるファイルは添付できません)";
inline constexpr wchar_t kOutOfMemory[] = L"メモリ確保に失敗しました";
// A header or body encoding code other than 0 to 3.
inline constexpr wchar_t kBadEncoding[] = L"エンコードの指定が正しくありません";

// The X-Mailer value of every sent message.
inline constexpr wchar_t kMailerName[] = L"Velmo Plus Ver " VELMO_OWN_VERSION;

}  // namespace velmo::compose_text
