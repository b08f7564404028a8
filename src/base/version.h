#pragma once
// The program's own version, built in once: the update check compares it, and the About box,
// the new-mail prompt and the mailer header show it.

// A macro so that texts can be joined with it at compile time.
#define VELMO_OWN_VERSION L"1.2.8-2026.11.05-66"

namespace velmo {

inline constexpr wchar_t kOwnVersion[] = VELMO_OWN_VERSION;

}  // namespace velmo
