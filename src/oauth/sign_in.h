#pragma once
// The mail client's side of Google sign-in: starting the separate sign-in program, deciding
// whether a token is fresh enough, and keeping tokens refreshed. User-interface thread only.
#include <windows.h>

#include <string>
#include <string_view>

#include "core/box_list.h"

namespace velmo {

inline constexpr wchar_t kSignInProgramName[] = L"VelmoGoogle.exe";
inline constexpr wchar_t kDefaultGmailImapHost[] = L"imap.gmail.com";
inline constexpr wchar_t kDefaultGmailSmtpHost[] = L"smtp.gmail.com";

// The settings the broker reads (host names compared without case).
struct OAuthSettings {
  std::wstring GmailImapHost = kDefaultGmailImapHost;
  std::wstring GmailSmtpHost = kDefaultGmailSmtpHost;
};
OAuthSettings& CurrentOAuthSettings();

// Starts the sign-in program for the key of `user`: interactive (login) or a refresh. False
// when the key is invalid, a program for it still runs, a refresh is not due yet, or the
// program could not be started.
bool StartGoogleSignIn(std::wstring_view user, bool interactive);

// 1 when the account may connect (accounts without Google OAuth at once); 0 with the message.
int CheckGoogleAuthentication(const MailBox& account, bool forSmtp, std::wstring& errorText);

// On the 2-second timer; works at most once every 60 seconds.
void GoogleTokenUpkeep(const BoxList& boxes);

// The account page's sign-in button: starts the program, or shows why it could not.
bool GoogleSignInCommand(HWND window, std::wstring_view user);

// At shutdown: forgets the process handles; running programs go on.
void ReleaseSignInHandles();

// Tests: the program to start instead of the one beside the executable (empty = default),
// and whether a program for the key is remembered as running.
void SetSignInProgramForTests(const std::wstring& path);
bool IsSignInRunning(std::wstring_view user);
// Tests: forgets the table and the upkeep time.
void ResetSignInStateForTests();

}  // namespace velmo
