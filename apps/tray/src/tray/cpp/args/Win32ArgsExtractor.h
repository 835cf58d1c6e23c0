#pragma once

#include "args/ArgsSupplier.h"

namespace tray {

// The arguments CommandLineToArgvW makes of one command-line text. An empty text gives
// the running program's path as the only argument.
class Win32ArgsExtractor final : public ArgsSupplier {
public:
    // Raises WinApiException when the text cannot be split.
    explicit Win32ArgsExtractor(const std::wstring& commandLine);
    const ArgList& args() const override;

private:
    ArgList args_;
};

} // namespace tray
