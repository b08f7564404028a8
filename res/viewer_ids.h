// Resource ids of the message viewer (menu, toolbar strips, dialogs) beyond those the main
// resource header shares.
#pragma once

#define IDB_VIEW_TOOLBAR16 117
#define IDB_VIEW_TOOLBAR32 195
#define IDB_VIEW_TOOLBAR48 196

#define IDD_VIEW_ADDRESS_INFO 173
#define IDD_VIEW_FIND 174
#define IDC_VIEW_FIND_TEXT 1001
#define IDC_VIEW_FIND_CASE 1002
#define IDC_VIEW_FIND_ALL 1003
#define IDC_VIEW_FIND_SUBJECT 1004

#define IDM_VIEW_REPLY_ALL 40068
#define IDM_VIEW_WORD_WRAP 40026
#define IDM_VIEW_SHOW_DATE 40078
#define IDM_VIEW_EXTERNAL 40091
#define IDM_VIEW_BODY_FONT 40096

#define IDC_ADDRESS_INFO_LIST 1078
#define IDC_ADDRESS_INFO_ADD 1079
#define IDC_ADDRESS_INFO_REPLY 1080
#define IDC_ADDRESS_INFO_NEW 1081
