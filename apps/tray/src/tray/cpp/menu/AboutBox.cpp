/*
 * Runs the About dialog and keeps it to one at a time. DialogBoxParamW blocks but goes on
 * dispatching messages, so a second request can arrive while the box is up; openAboutBox, set at
 * WM_INITDIALOG, tells showAboutBox() to send that command to the box.
 */
#include "menu/AboutBox.h"

#include "tray_ids.h"

namespace tray {
namespace {

// The open box, if any; only the UI thread touches it.
HWND openAboutBox = nullptr;

void centreOverOwner(HWND box) {
    HWND owner = GetWindow(box, GW_OWNER);
    if (!owner) {
        owner = GetDesktopWindow();
    }
    RECT ownerRect{};
    RECT boxRect{};
    GetWindowRect(owner, &ownerRect);
    GetWindowRect(box, &boxRect);
    const int width = boxRect.right - boxRect.left;
    const int height = boxRect.bottom - boxRect.top;
    // Half the spare width goes on each side: an owner from 0 to 1920 and a box 400 wide give x =
    // 760.
    const int x = ownerRect.left + ((ownerRect.right - ownerRect.left) - width) / 2;
    const int y = ownerRect.top + ((ownerRect.bottom - ownerRect.top) - height) / 2;
    SetWindowPos(box, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR CALLBACK aboutProcedure(HWND box, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        openAboutBox = box;
        centreOverOwner(box);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            openAboutBox = nullptr;
            EndDialog(box, LOWORD(wParam));
        } else {
            // Any other command, such as one passed on by showAboutBox(), brings the box to the
            // front.
            SetForegroundWindow(box);
        }
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

void showAboutBox(WPARAM wParam, LPARAM lParam) {
    if (openAboutBox) {
        SendMessageW(openAboutBox, WM_COMMAND, wParam, lParam);
        return;
    }
    DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_ABOUTBOX), GetDesktopWindow(), aboutProcedure, 0);
    openAboutBox = nullptr;
}

} // namespace tray
