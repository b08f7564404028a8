#pragma once
// Texts of the Google sign-in token broker, exactly as the user sees them.

namespace velmo::oauth_text {

inline constexpr wchar_t kPreconditions[] =
    L"Google OAuth requires Gmail IMAP/SMTP with verified TLS. Reopen account settings and "
    L"confirm Google OAuth.";
inline constexpr wchar_t kLoginNeeded[] =
    L"Google login is needed, or token refresh is in progress. Use Account > Google OAuth > "
    L"Google login, then retry.";
inline constexpr wchar_t kCannotLoad[] =
    L"Cannot load Google authentication. Please sign in again.";
inline constexpr wchar_t kSignInUnavailable[] =
    L"Enter the receiving email address first. Ensure VelmoGoogle.exe is beside VelmoP.exe or "
    L"VelmoP64.exe and authentication is not already running.";
inline constexpr wchar_t kSignInCaption[] = L"Velmo Plus Google OAuth";
// The account page's check box and button.
inline constexpr wchar_t kUseGoogleOAuth[] = L"GmailでGoogle OAuthを使用する";
inline constexpr wchar_t kSignInButton[] = L"Googleでログイン...";

}  // namespace velmo::oauth_text
