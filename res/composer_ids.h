#pragma once
// Resource ids of the composer window and its dialogs (the shared ones are in resource_ids.h).

// Menu 122 commands not shared with other windows.
#define IDM_EDIT_WRAP 40026
#define IDM_EDIT_PASTE_FILE 40086
#define IDM_EDIT_ATTACH 40094
#define IDM_EDIT_FONT 40096
#define IDM_EDIT_ENCODING 40097

// Toolbar strips: 16 pixels, 32 (from 150 % scale), 48 (from 300 %).
#define IDB_EDIT_TOOLBAR16 128
#define IDB_EDIT_TOOLBAR32 197
#define IDB_EDIT_TOOLBAR48 198

// Children of the composer window.
#define IDC_COMPOSER_TOOLBAR 2001
#define IDC_COMPOSER_SUMMARY 2002
#define IDC_COMPOSER_BODY 2003

// Dialog 123 "送信情報".
#define IDD_SEND_INFO 123
#define IDC_SENDINFO_SUBJECT 1003
#define IDC_SENDINFO_TO_BUTTON 1011
#define IDC_SENDINFO_TO 1012
#define IDC_SENDINFO_ACCOUNT 1013
#define IDC_SENDINFO_CCBCC 1026
#define IDC_SENDINFO_OTHER 1028
#define IDC_SENDINFO_ATTACH 1029
#define IDC_SENDINFO_QUOTE 1066

// Dialog 141 "その他のヘッダ".
#define IDD_OTHER_HEADERS 141
#define IDC_OTHER_REPLY_TO 1027

// Dialog 171 "添付ファイル".
#define IDD_ATTACHMENTS 171
#define IDC_ATTACH_LIST 1075
#define IDC_ATTACH_ADD 1025
#define IDC_ATTACH_REMOVE 4

// Dialog 191 "エンコード" (also the defaults of the option pages).
#define IDD_ENCODING 191
#define IDC_ENCODING_HEAD_CHARSET 1100
#define IDC_ENCODING_HEAD_ENCODING 1101
#define IDC_ENCODING_BODY_CHARSET 1102
#define IDC_ENCODING_BODY_ENCODING 1103
