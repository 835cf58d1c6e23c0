/*
 * Checks how a second start of the tray is noticed and how its command line reaches the tray
 * already running. The monitor tests send WM_COPYDATA and registered messages with SendMessageW to
 * a message-only window, so the handler has finished and the recording receiver is filled when the
 * call returns. The remaining tests cover the payload text, the named mutex that admits one holder
 * per installation GUID, and what the sender reports when nobody answers. Mutexes and registered
 * messages are visible outside the process, so the tests that use them draw fresh GUIDs to stay
 * clear of one another and of a real tray.
 */
#include "TrayTestSupport.h"

#include "config/InstallationGuid.h"
#include "config/Utf8.h"
#include "instance/InterTrayPayload.h"
#include "instance/TrayApplicationLock.h"
#include "instance/TrayMessageServiceImpl.h"
#include "window/MessageOnlyWindow.h"

#include <boost/uuid/string_generator.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <cctype>
#include <vector>

namespace tray {
namespace {

using test::StreamCapture;

// A GUID no other test, process or installation uses.
boost::uuids::uuid freshGuid() {
    // The counter separates calls that fall into the same tick: the tick count advances in steps
    // of several milliseconds, so process id and tick alone could repeat. It is a plain int
    // without a lock, so call this from one thread at a time.
    static int counter = 0;
    return computeInstallationGuid("InterTrayTest", std::to_string(GetCurrentProcessId()) + "-" +
                                                        std::to_string(GetTickCount64()) + "-" +
                                                        std::to_string(++counter));
}

// The GUID stays public so that a test can work out the mutex name from the same value the lock
// was given.
struct GuidConfig : TrayApplicationLockConfig, TrayMessageServiceConfig {
    explicit GuidConfig(boost::uuids::uuid guid) : guid(guid) {}
    boost::uuids::uuid installationGuid() const override { return guid; }
    boost::uuids::uuid guid;
};

// Keeps command lines in order of arrival, so a test can compare the whole vector and notice an
// extra or repeated delivery as well as a wrong one.
struct RecordingReceiver : TrayMessageService::Receiver {
    void onMessage(const std::string& commandLineUtf8) override { received.push_back(commandLineUtf8); }
    std::vector<std::string> received;
};

// A running tray's side on a message-only window, with a receiver that records.
struct MonitorFixture {
    // The order of the members matters: the monitor is built from guid and window, so both come
    // before it, and in destruction the monitor goes first, while its window still exists.
    boost::uuids::uuid guid = freshGuid();
    std::string text = guidText(guid);
    MessageOnlyWindow window{HWND_MESSAGE, "InterTrayTest"};
    TrayMessageServiceImpl::MonitorImpl monitor{{}, guid, window};
    // The fixture has to own the receiver, because the monitor does not keep it alive. Without
    // this pointer messages would still be accepted, but nothing would be recorded.
    std::shared_ptr<RecordingReceiver> receiver = std::make_shared<RecordingReceiver>();

    // Replaces the receiver the monitor starts with, which merely prints the command line to
    // std::cout.
    MonitorFixture() { monitor.setReceiver(receiver); }

    // Takes the size apart from the buffer, so that a test can state a size that differs from what
    // the buffer holds. The const_cast is there because lpData is a pointer to non-const.
    LRESULT copyData(ULONG_PTR dataWord, const void* bytes, DWORD size) {
        COPYDATASTRUCT data{dataWord, size, const_cast<void*>(bytes)};
        return SendMessageW(window.hwnd(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
    }
    // Sends payload.size() bytes without looking for an ending zero, so a zero byte inside the
    // text travels with the rest.
    LRESULT copyData(const std::string& payload, ULONG_PTR dataWord = 0) {
        return copyData(dataWord, payload.data(), static_cast<DWORD>(payload.size()));
    }
};

// The lambda takes unsigned char because std::toupper is undefined for negative values, which a
// plain char above 0x7F would become.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// One payload as another process might send it, and what the running tray must make of it.
struct PayloadCase {
    const char* what;
    // Builds the payload from the monitor's own GUID text.
    std::string (*payload)(const std::string& own);
    ULONG_PTR dataWord;
    bool accepted;
    // A nullptr in an accepted row stands for a text with a zero byte, which a C string cannot
    // carry. The test then expects everything after the first 36 bytes of the payload.
    const char* commandLine; // when accepted
};

// Accepted rows have data word 0, the monitor's own GUID in either case of letters, and valid
// UTF-8 behind it; each refused row breaks one of these rules. The GUID need not fill exactly 36
// bytes: in the white space row four blanks come before it and one inside, so 41 bytes are
// consumed and "-x" is left. The row with the zero byte gives the length 11 (4 + 1 + 6)
// explicitly, since the string would otherwise end at the zero.
const PayloadCase kPayloadCases[] = {
    {"own GUID and a command line",
     [](const std::string& own) { return own + "\"C:\\tray\\tray.exe\" -close"; }, 0, true,
     "\"C:\\tray\\tray.exe\" -close"},
    {"exactly the 36 GUID characters: empty command line", [](const std::string& own) { return own; }, 0, true, ""},
    {"GUID digits in upper case", [](const std::string& own) { return upper(own) + " -min"; }, 0, true, " -min"},
    {"white space before and inside the GUID text",
     [](const std::string& own) { return " \t\r\n" + own.substr(0, 9) + " " + own.substr(9) + "-x"; }, 0, true, "-x"},
    {"UTF-8 command line", [](const std::string& own) { return own + " -qor_dir C:\\Z\xC3\xBCrich \xF0\x9F\x98\x80"; },
     0, true, " -qor_dir C:\\Z\xC3\xBCrich \xF0\x9F\x98\x80"},
    {"zero byte inside the command line is data, not an end",
     [](const std::string& own) { return own + std::string("-min\0-close", 11); }, 0, true, nullptr},
    {"data word 1", [](const std::string& own) { return own + " -close"; }, 1, false, ""},
    {"data word with a high bit", [](const std::string& own) { return own; }, ~ULONG_PTR{0}, false, ""},
    {"15 bytes", [](const std::string& own) { return own.substr(0, 15); }, 0, false, ""},
    {"16 bytes of the own GUID text", [](const std::string& own) { return own.substr(0, 16); }, 0, false, ""},
    {"35 bytes of the own GUID text", [](const std::string& own) { return own.substr(0, 35); }, 0, false, ""},
    {"another installation's GUID", [](const std::string&) { return guidText(freshGuid()) + " -close"; }, 0, false, ""},
    {"last digit changed",
     [](const std::string& own) {
         // Index 35 is the last of the 36 characters. A 0 becomes 1 and any other digit becomes 0,
         // so the result is still a well-formed GUID but differs from the monitor's own.
         std::string other = own;
         other[35] = other[35] == '0' ? '1' : '0';
         return other + " -close";
     },
     0, false, ""},
    {"dash missing", [](const std::string& own) { return own.substr(0, 8) + own.substr(9) + "  -close"; }, 0, false, ""},
    {"braces around the GUID", [](const std::string& own) { return "{" + own + "} -close"; }, 0, false, ""},
    {"not a hexadecimal digit", [](const std::string& own) { return "g" + own.substr(1) + " -close"; }, 0, false, ""},
    {"invalid UTF-8 after the GUID", [](const std::string& own) { return own + " -min \xC3\x28"; }, 0, false, ""},
    {"overlong UTF-8 after the GUID", [](const std::string& own) { return own + " \xC0\xAF"; }, 0, false, ""},
    {"UTF-8 surrogate after the GUID", [](const std::string& own) { return own + " \xED\xA0\x80"; }, 0, false, ""},
    {"UTF-8 cut off at the end", [](const std::string& own) { return own + " \xE2\x82"; }, 0, false, ""},
};

TEST(InterTrayMonitor, AcceptsOnlyPayloadsForItsOwnInstallation) {
    for (const auto& c : kPayloadCases) {
        SCOPED_TRACE(c.what);
        // A new monitor and receiver for each row, so received holds at most the message of that
        // row.
        MonitorFixture tray;
        const std::string payload = c.payload(tray.text);
        const LRESULT result = tray.copyData(payload, c.dataWord);
        if (c.accepted) {
            EXPECT_EQ(result, 1);
            // Cutting at 36 works for the nullptr row because its GUID text is written without
            // extra blanks.
            const std::string expected = c.commandLine ? std::string(c.commandLine) : payload.substr(36);
            EXPECT_EQ(tray.receiver->received, std::vector<std::string>{expected});
            // The portable check agrees with what the window did.
            EXPECT_EQ(acceptInterTrayPayload(payload.data(), payload.size(), tray.guid), expected);
        } else {
            // Refused payloads go to the default procedure, which answers 0 for WM_COPYDATA.
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(tray.receiver->received.empty());
        }
    }
}

TEST(InterTrayMonitor, ReadsNoByteBeyondTheStatedSize) {
    MonitorFixture tray;
    // The bytes behind "-min" are not valid UTF-8, so a monitor that read on would either refuse
    // the message or hand over a longer text. The stated size is 36 for the GUID plus 4 for
    // "-min".
    const std::string buffer = tray.text + "-min" + "\xFF\xFF garbage after the payload";
    EXPECT_EQ(tray.copyData(0, buffer.data(), 36 + 4), 1);
    EXPECT_EQ(tray.receiver->received, std::vector<std::string>{"-min"});
}

TEST(InterTrayMonitor, RefusesSizesBeyondTheLongestCommandLineUnread) {
    MonitorFixture tray;
    // The claimed sizes are far larger than the buffer: reading them would fault.
    const std::string small = tray.text + "-min";
    // The first value is one byte over the limit. The other two are the largest signed 32-bit
    // number and one that turns into -1 when taken as signed, so a signed comparison would let the
    // last one through.
    for (const DWORD claim : {DWORD(kInterTrayPayloadMaximum + 1), DWORD(0x7FFFFFFF), DWORD(0xFFFFFFFF)}) {
        SCOPED_TRACE(claim);
        // The window belongs to this thread, so Windows calls its procedure directly with the
        // pointer and copies no bytes. The claimed size therefore reaches the monitor unchecked.
        EXPECT_EQ(tray.copyData(0, small.data(), claim), 0);
    }
    EXPECT_TRUE(tray.receiver->received.empty());

    // The longest command line Windows can give still passes; one byte more does not.
    std::string longest = tray.text + std::string(kInterTrayPayloadMaximum - 36, 'a');
    // The limit counts the GUID too, so the command line may have the maximum less 36 bytes.
    EXPECT_EQ(tray.copyData(longest), 1);
    longest.push_back('a');
    EXPECT_EQ(tray.copyData(longest), 0);
    // One message in total: the longest accepted one. The refused sizes left nothing behind.
    EXPECT_EQ(tray.receiver->received.size(), 1u);
}

TEST(InterTrayMonitor, NullCopyDataIsNotHandledAndNullBytesAreRefused) {
    MonitorFixture tray;
    EXPECT_EQ(SendMessageW(tray.window.hwnd(), WM_COPYDATA, 0, 0), 0);
    // The size 40 is more than the 36 a GUID needs, so a check for short payloads would not catch
    // this; the null pointer itself has to be noticed.
    EXPECT_EQ(tray.copyData(0, nullptr, 40), 0);
    EXPECT_TRUE(tray.receiver->received.empty());
}

// The sender can tell a tray from other windows by this answer: a window that does not know the
// message gives 0, while registered message numbers are not 0.
TEST(InterTrayMonitor, AnswersTheProbeWithTheMessageNumberItself) {
    MonitorFixture tray;
    StreamCapture output(std::cout);
    const UINT number = tray.monitor.messageNumber();
    // Windows returns the same number for the same string in every process of the session, so two
    // trays that know the GUID agree on the message without exchanging anything.
    EXPECT_EQ(number, RegisterWindowMessageW(fromUtf8(tray.text).c_str()));
    EXPECT_EQ(SendMessageW(tray.window.hwnd(), number, 0, 0), static_cast<LRESULT>(number));
    EXPECT_EQ(output.text(), "Received intertray event\n");

    // A window without the monitor, and another installation's message, answer 0.
    MessageOnlyWindow plain(HWND_MESSAGE, "InterTrayTestPlain");
    EXPECT_EQ(SendMessageW(plain.hwnd(), number, 0, 0), 0);
    EXPECT_EQ(SendMessageW(tray.window.hwnd(), registerInterTrayMessage(freshGuid()), 0, 0), 0);
}

TEST(InterTrayMonitor, DefaultReceiverNamesTheCommandLineAndAGoneReceiverDropsIt) {
    MessageOnlyWindow window(HWND_MESSAGE, "InterTrayTest");
    const auto guid = freshGuid();
    TrayMessageServiceImpl::MonitorImpl monitor({}, guid, window);
    // The structure is filled by hand because this test needs a monitor whose receiver was not
    // set, and the fixture sets one.
    COPYDATASTRUCT data{0, 0, nullptr};
    std::string payload = guidText(guid) + "tray.exe -min";
    data.cbData = static_cast<DWORD>(payload.size());
    data.lpData = payload.data();
    {
        StreamCapture output(std::cout);
        EXPECT_EQ(SendMessageW(window.hwnd(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)), 1);
        EXPECT_EQ(output.text(), "WM_COPYDATA message [tray.exe -min] was received, but no handler specified\n");
    }
    auto receiver = std::make_shared<RecordingReceiver>();
    monitor.setReceiver(receiver);
    // Drops the last owner outside the monitor. The empty output below shows that the monitor
    // neither kept the receiver alive nor went back to the printing default.
    receiver.reset();
    StreamCapture output(std::cout);
    // Accepted, though nobody hears it.
    EXPECT_EQ(SendMessageW(window.hwnd(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)), 1);
    EXPECT_EQ(output.text(), "");
}

// The window outlives the monitor here. A handler left on it would run against a destroyed object
// at the next message.
TEST(InterTrayMonitor, RemovesItsHandlersWhenDestroyed) {
    MessageOnlyWindow window(HWND_MESSAGE, "InterTrayTest");
    const auto guid = freshGuid();
    UINT number = 0;
    {
        TrayMessageServiceImpl::MonitorImpl monitor({}, guid, window);
        number = monitor.messageNumber();
    }
    EXPECT_EQ(SendMessageW(window.hwnd(), number, 0, 0), 0);
    // A bare GUID is a complete payload while a monitor is listening, so the answer 0 comes from
    // the missing handler and not from the content.
    std::string payload = guidText(guid);
    COPYDATASTRUCT data{0, static_cast<DWORD>(payload.size()), payload.data()};
    EXPECT_EQ(SendMessageW(window.hwnd(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)), 0);
}

TEST(InterTrayPayload, IsTheLowerCaseGuidTextThenTheCommandLine) {
    // Mixed case on input shows that the text is made from the GUID's value. No separator follows
    // it: the reader finds the start of the command line from the length readGuidPrefix returns,
    // here 36.
    const auto guid = boost::uuids::string_generator()("0123ABCD-4567-89ab-CDEF-0123456789AB");
    EXPECT_EQ(buildInterTrayPayload(guid, "tray.exe -close"),
              "0123abcd-4567-89ab-cdef-0123456789abtray.exe -close");
    const auto read = readGuidPrefix("0123abcd-4567-89ab-cdef-0123456789ab", 36);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->guid, guid);
    EXPECT_EQ(read->length, 36u);
}

// Both attempts come from one thread. A Windows mutex lets its owning thread in again, so waiting
// on it would succeed here and cannot be what refuses the second lock.
TEST(TrayApplicationLock, SecondCreateForTheSameInstallationFindsTheFirst) {
    const GuidConfig config(freshGuid());
    const GuidConfig otherInstallation(freshGuid());
    auto first = TrayApplicationLock::create(config);
    // Caught by hand through the base class, because the test checks the message too and that
    // callers who know only Poco::SystemException still catch it.
    try {
        TrayApplicationLock::create(config);
        FAIL() << "the second lock was granted";
    } catch (const Poco::SystemException& e) {
        EXPECT_NE(dynamic_cast<const TrayApplicationLock::InstanceAlreadyExistsException*>(&e), nullptr);
        EXPECT_EQ(e.message(), "Only one instance of the Tray may exist");
    }
    // Another installation (another GUID) runs beside it.
    EXPECT_NE(TrayApplicationLock::create(otherInstallation), nullptr);

    // The mutex is named by the GUID's text alone.
    const std::wstring name = fromUtf8(guidText(config.guid));
    // OpenMutexW opens existing mutexes and creates none, so a handle proves that the lock made
    // one under exactly this name.
    HANDLE opened = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
    EXPECT_NE(opened, nullptr);
    if (opened) CloseHandle(opened);

    // A failed second start leaves the first holding it; releasing frees it for the next.
    EXPECT_THROW(TrayApplicationLock::create(config), TrayApplicationLock::InstanceAlreadyExistsException);
    first->release();
    // Releasing a lock that is not held does nothing, so callers need not keep track.
    first->release();
    auto second = TrayApplicationLock::create(config);
    // The same object can be acquired again after a release, but it competes like a newcomer: as
    // long as second holds the mutex it is refused.
    EXPECT_THROW(first->acquire(), TrayApplicationLock::InstanceAlreadyExistsException);
    second.reset(); // the last holder gone releases it
    first->acquire();
    first->acquire(); // held already: nothing happens
    EXPECT_THROW(TrayApplicationLock::create(config), TrayApplicationLock::InstanceAlreadyExistsException);
}

TEST(TrayApplicationLock, IsHeldAgainstAnotherThread) {
    const GuidConfig config(freshGuid());
    auto lock = TrayApplicationLock::create(config);
    const std::wstring name = fromUtf8(guidText(config.guid));
    DWORD waited = 0;
    // The check needs a thread of its own, because the owning thread would be granted the mutex
    // again. If the lock had created the mutex without owning it, this wait would succeed.
    std::thread other([&] {
        HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
        // A timeout of 0 asks for the state and returns at once.
        waited = WaitForSingleObject(mutex, 0);
        if (waited == WAIT_OBJECT_0) ReleaseMutex(mutex);
        CloseHandle(mutex);
    });
    // The join also makes the other thread's write to waited visible here, so it must come before
    // the comparison.
    other.join();
    EXPECT_EQ(waited, DWORD(WAIT_TIMEOUT));
}

// A missing tray is no exception: send() returns normally and reports on std::cerr. The GUID is
// fresh, so a tray really running on the machine cannot answer.
TEST(InterTraySender, WithoutARunningInstanceSaysSoOnStandardError) {
    TrayMessageServiceImpl::SenderImpl sender(freshGuid());
    StreamCapture errors(std::cerr);
    StreamCapture output(std::cout);
    sender.send("tray.exe -close");
    EXPECT_EQ(errors.text(), "Other window was not found\n");
}

} // namespace
} // namespace tray
