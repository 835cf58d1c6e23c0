/* Numbers of the tray's own resources and menu commands (shared by tray.rc and the code). */
#pragma once

#define IDS_APP_TITLE 103
#define IDD_ABOUTBOX 103
#define IDM_ABOUT 104
#define IDM_EXIT 105
#define IDC_QORTRAY 109
#define IDR_TRAY_MENU 109
#define ID_BACKUP_NOW 111
#define ID_CANCEL_BACKUP 112
#define ID_OPEN 32771
#ifndef IDC_STATIC
#define IDC_STATIC -1
#endif
