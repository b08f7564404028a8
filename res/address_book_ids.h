#pragma once
// Resource ids of the address book dialogs and the composer's Cc/Bcc dialog.

// Dialog 144 "アドレス帳".
#define IDD_ADDRESS_BOOK 144
#define IDC_ADDRESS_BOOK_LIST 1050
#define IDC_ADDRESS_BOOK_ADD 1025
#define IDC_ADDRESS_BOOK_EDIT 1026
#define IDC_ADDRESS_BOOK_DELETE 4
#define IDC_ADDRESS_BOOK_UP 1052
#define IDC_ADDRESS_BOOK_DOWN 1054
#define IDC_ADDRESS_BOOK_COMPOSE 5

// Dialog 145 "アドレス".
#define IDD_ADDRESS_ENTRY 145
#define IDC_ADDRESS_ENTRY_TO 1012
#define IDC_ADDRESS_ENTRY_COMMENT 1003

// Dialog 140 "Cc, Bcc 設定".
#define IDD_CC_BCC 140
#define IDC_CC_BCC_LIST 1050
#define IDC_CC_BCC_ADDRESS 1012
#define IDC_CC_BCC_CC 1056
#define IDC_CC_BCC_BCC 1057
#define IDC_CC_BCC_ADD 1025
#define IDC_CC_BCC_DELETE 4
