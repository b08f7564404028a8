// Resource numbers of the Google sign-in program's window.
#pragma once

#define IDD_GOOGLE_LOGIN 100
#define IDC_GOOGLE_ACCOUNT 1001
#define IDC_GOOGLE_CLIENT_FILE 1002
#define IDC_GOOGLE_BROWSE 1003
#define IDC_GOOGLE_STATUS 1004
