#include "icon/ShellText.h"

namespace tray {

void copyShellText(wchar_t* field, std::size_t places, const std::wstring& text) {
    if (places == 0) {
        return;
    }
    std::size_t length = text.size() < places - 1 ? text.size() : places - 1;
    // A cut right after a high surrogate would leave it without its low half.
    if (length < text.size() && length > 0) {
        const wchar_t last = text[length - 1];
        if (last >= 0xD800 && last <= 0xDBFF) {
            --length;
        }
    }
    text.copy(field, length);
    field[length] = L'\0';
}

} // namespace tray
