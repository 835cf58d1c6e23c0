/*
 * Runs the tray's registry gate against a scratch key under HKEY_CURRENT_USER, so the real setting
 * plays no part in the result. A test writes raw bytes of a chosen registry type, asks the gate
 * and compares the answer, and the fixture deletes the key afterwards. The refusal message is
 * compared on its own, without the registry.
 */
#include "app/ExecutionGate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tray {
namespace {

// A key of this test process alone, so parallel tests never share it.
struct ExecutionGateTest : ::testing::Test {
    const std::wstring subKey = L"Software\\TrayGateTest\\" + std::to_wstring(GetCurrentProcessId());

    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, subKey.c_str()); }

    void writeValue(DWORD type, const std::vector<BYTE>& data) {
        HKEY key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, subKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key, L"RestrictTrayAccess", 0, type, data.data(),
                                 static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }

    bool allowed() { return isTrayExecutionAllowedBy(HKEY_CURRENT_USER, subKey, L"RestrictTrayAccess"); }
};

TEST_F(ExecutionGateTest, MissingKeyOrValueAllows) {
    EXPECT_TRUE(allowed());
    // The second state: the key exists but holds no value.
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, subKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_TRUE(allowed());
}

TEST_F(ExecutionGateTest, ValueReadAsFourBytesDecides) {
    struct Case {
        const char* what;
        DWORD type;
        std::vector<BYTE> data;
        bool allowed;
    };
    // The type is ignored and only the bytes count, lowest first: {0, 0, 0, 1} is 0x01000000, and
    // the string "0" starts with the character code 48, so neither is zero and both refuse. Short
    // data is filled up with zeros: {1, 0} reads as 1, no bytes as 0. Data longer than four bytes
    // cannot be read into the number, and that allows, whatever it holds.
    const std::vector<Case> cases = {
        {"DWORD 0", REG_DWORD, {0, 0, 0, 0}, true},
        {"DWORD 1", REG_DWORD, {1, 0, 0, 0}, false},
        {"DWORD 0x01000000", REG_DWORD, {0, 0, 0, 1}, false},
        {"string \"1\" (four bytes with its zero)", REG_SZ, {'1', 0, 0, 0}, false},
        {"string \"0\" is not the number 0", REG_SZ, {'0', 0, 0, 0}, false},
        {"string \"10\" is longer than four bytes", REG_SZ, {'1', 0, '0', 0, 0, 0}, true},
        {"binary of four zero bytes", REG_BINARY, {0, 0, 0, 0}, true},
        {"QWORD 1 does not fit", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, true},
        {"two bytes", REG_BINARY, {1, 0}, false},
        {"empty binary", REG_BINARY, {}, true},
    };
    for (const Case& c : cases) {
        // Each case overwrites the value of the one before, so the key needs no clearing in
        // between.
        writeValue(c.type, c.data);
        EXPECT_EQ(allowed(), c.allowed) << c.what;
    }
}

TEST(ExecutionGate, RefusalNamesTheFullValue) {
    EXPECT_EQ(trayExecutionProhibitedMessage(),
              "Tray execution prohibited by registry value. Either remove registry value "
              "'HKEY_CURRENT_USER\\SOFTWARE\\Vantrel\\BackupClient\\RestrictTrayAccess' or change its "
              "value to 0 to enable tray execution.");
}

} // namespace
} // namespace tray
