// Resource and control numbers of the message import and export dialogs.
#pragma once

#define IDD_IMPORT_MAIL 2401
#define IDD_EXPORT_MAIL 2402
#define IDD_MOVING_PROGRESS 2403

#define IDC_MOVING_BOX 2411
#define IDC_IMPORT_FILES 2412
#define IDC_IMPORT_FOLDER 2413
#define IDC_IMPORT_SKIP_DUPLICATES 2414
#define IDC_EXPORT_SELECTION 2415
#define IDC_EXPORT_BOX 2416
#define IDC_EXPORT_ALL 2417
#define IDC_EXPORT_MBOX 2418
#define IDC_EXPORT_EML 2419
#define IDC_MOVING_TEXT 2420
#define IDC_MOVING_BAR 2421
