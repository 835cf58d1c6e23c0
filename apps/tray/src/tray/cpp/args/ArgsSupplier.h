/*
 * Lends a list of wide-character arguments by reference, without copying it.
 */
#pragma once

#include <string>
#include <vector>

namespace tray {

using ArgList = std::vector<std::wstring>;

class ArgsSupplier {
public:
    virtual const ArgList& args() const = 0;
    virtual ~ArgsSupplier() = default;
};

} // namespace tray
