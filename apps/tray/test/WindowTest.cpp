/*
 * Sends messages to real message-only windows and checks how they pass them to registered
 * handlers. Handlers for one message number run first, in order of registration, and if none of
 * them answers true the handlers for all messages get their turn, then the default procedure.
 * Dropping a registration removes its handler, which may happen while a dispatch is running, even
 * from inside that handler. The last tests cover window classes and the map from window handles to
 * their objects.
 */
#include "TrayTestSupport.h"

#include "window/MessageOnlyWindow.h"
#include "window/WindowsHandleMapper.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tray {
namespace {

using test::StreamCapture;

// Numbers from WM_APP up are left to applications, so the system sends none of its own and the
// call counts stay exact.
constexpr UINT kMessage = WM_APP + 7;

// Message-only windows work without a display.
struct WindowTest : ::testing::Test {
    MessageOnlyWindow window{HWND_MESSAGE, "TrayTestWindow"};

    LRESULT send(UINT message = kMessage, WPARAM wParam = 0, LPARAM lParam = 0) {
        // On the window's own thread SendMessageW calls the window procedure directly and returns
        // after the handlers have run, so no message loop is needed before checking.
        return SendMessageW(window.hwnd(), message, wParam, lParam);
    }
};

TEST_F(WindowTest, CallsEveryHandlerOfTheMessageInOrderOfRegistration) {
    std::vector<int> calls;
    auto first = window.addHandler(kMessage, WindowMessageHandler::MessageHandler(
        [&](WPARAM, LPARAM, LRESULT& result) { calls.push_back(1); result = 41; return true; }));
    auto second = window.addHandler(kMessage, WindowMessageHandler::MessageHandler(
        [&](WPARAM, LPARAM, LRESULT& result) { calls.push_back(2); ++result; return true; }));

    // The first handler sets 41 and the second raises it to 42, so the handlers share one result.
    EXPECT_EQ(send(), 42);
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
}

TEST_F(WindowTest, AnswerOfTheMessageHandlersDecidesWhetherAllMessageHandlersSeeIt) {
    struct Case {
        bool messageHandlerAnswer;
        int allMessageCalls;
    };
    // Both registrations end with the loop body, so the second case starts without the handlers of
    // the first.
    for (const Case& c : {Case{false, 1}, Case{true, 0}}) {
        int allMessageCalls = 0;
        auto one = window.addHandler(kMessage, WindowMessageHandler::SimpleHandler(
            [&](WPARAM, LPARAM) { return c.messageHandlerAnswer; }));
        auto all = window.addHandler(WindowMessageHandler::AnyMessageHandler(
            [&](UINT message, WPARAM, LPARAM, LRESULT&) {
                allMessageCalls += message == kMessage;
                return false;
            }));
        send();
        EXPECT_EQ(allMessageCalls, c.allMessageCalls) << "answer " << c.messageHandlerAnswer;
    }
}

TEST_F(WindowTest, AllMessageHandlersSeeEveryMessageNumber) {
    std::vector<UINT> seen;
    auto all = window.addHandler(WindowMessageHandler::AnyMessageHandler(
        [&](UINT message, WPARAM, LPARAM, LRESULT&) {
            if (message >= WM_APP) seen.push_back(message);
            return true;
        }));
    send(WM_APP + 1);
    send(WM_APP + 2);
    EXPECT_EQ(seen, (std::vector<UINT>{WM_APP + 1, WM_APP + 2}));
}

TEST_F(WindowTest, HandlerThatRemovesItselfFinishesItsCallAndIsNotCalledAgain) {
    int calls = 0;
    std::string capturedAfterRemoval;
    HandlerRegistration registration;
    registration = window.addHandler(kMessage, WindowMessageHandler::SimpleHandler(
        [&, text = std::string("still alive")](WPARAM, LPARAM) {
            ++calls;
            // Removes the handler while it is running. Reading text afterwards would touch a
            // destroyed string if the removal freed the lambda at once.
            registration.reset();
            capturedAfterRemoval = text; // the handler's own state outlives its removal
            return true;
        }));
    send();
    send();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(capturedAfterRemoval, "still alive");
}

TEST_F(WindowTest, NestedDispatchThatRemovesAnEarlierHandlerSkipsNoneAndCallsNoneTwice) {
    // A menu runs a nested message loop from inside a handler; handlers removed there
    // must not shift the walk of the outer dispatch.
    int aCalls = 0, bCalls = 0, cCalls = 0;
    HandlerRegistration a, b, c;
    a = window.addHandler(kMessage, WindowMessageHandler::SimpleHandler([&](WPARAM, LPARAM) {
        if (++aCalls == 2) a.reset();
        return true;
    }));
    b = window.addHandler(kMessage, WindowMessageHandler::SimpleHandler([&](WPARAM, LPARAM) {
        if (++bCalls == 1) send();
        return true;
    }));
    c = window.addHandler(kMessage, WindowMessageHandler::SimpleHandler([&](WPARAM, LPARAM) {
        ++cCalls;
        return true;
    }));
    // The outer dispatch calls a (1) and b (1), and b sends again. The nested dispatch calls a
    // (2), which removes itself, then b (2) and c (1). Back in the outer one, c is called (2). If
    // the removal moved the later handlers up by one place, the outer walk would miss c.
    send();
    EXPECT_EQ(aCalls, 2);
    EXPECT_EQ(bCalls, 2);
    EXPECT_EQ(cCalls, 2);

    send();
    EXPECT_EQ(aCalls, 2);
    EXPECT_EQ(bCalls, 3);
    EXPECT_EQ(cCalls, 3);
}

TEST_F(WindowTest, HandlerRegisteredDuringADispatchIsCalledInThatDispatch) {
    int lateCalls = 0;
    HandlerRegistration late;
    auto early = window.addHandler(kMessage, WindowMessageHandler::SimpleHandler([&](WPARAM, LPARAM) {
        // Without this check every dispatch would replace the late handler by a new one.
        if (!late) {
            late = window.addHandler(kMessage, WindowMessageHandler::SimpleHandler(
                [&](WPARAM, LPARAM) { ++lateCalls; return true; }));
        }
        return true;
    }));
    send();
    EXPECT_EQ(lateCalls, 1);
}

TEST_F(WindowTest, ThrowingHandlerIsReportedCountsAsHandledAndTheOthersStillRun) {
    struct Case {
        std::function<void()> raise;
        std::string report;
    };
    // The two cases take different reporting paths: a Poco exception is printed with its own name
    // in front of the message, other standard exceptions by their what() text.
    const std::vector<Case> cases = {
        {[] { throw std::runtime_error("broken handler"); },
         "Unhandled c++ exception: broken handler\n"},
        {[] { throw Poco::NotFoundException("lost"); }, "Poco Not found: lost\n"},
    };
    for (const Case& c : cases) {
        int laterCalls = 0, allMessageCalls = 0;
        auto throwing = window.addHandler(kMessage, WindowMessageHandler::SimpleHandler(
            [&](WPARAM, LPARAM) -> bool { c.raise(); return false; }));
        auto later = window.addHandler(kMessage, WindowMessageHandler::SimpleHandler(
            [&](WPARAM, LPARAM) { ++laterCalls; return false; }));
        auto all = window.addHandler(WindowMessageHandler::AnyMessageHandler(
            [&](UINT message, WPARAM, LPARAM, LRESULT&) { allMessageCalls += message == kMessage; return false; }));
        StreamCapture errors;
        send();
        EXPECT_EQ(errors.text(), c.report);
        EXPECT_EQ(laterCalls, 1);
        // The later handler answers false, so only the throwing one can have kept the message from
        // the handlers for all messages.
        EXPECT_EQ(allMessageCalls, 0);
    }
}

TEST_F(WindowTest, UnhandledMessageReachesTheDefaultProcedure) {
    auto declining = window.addHandler(WM_GETTEXTLENGTH, WindowMessageHandler::MessageHandler(
        [](WPARAM, LPARAM, LRESULT& result) { result = 99; return false; }));
    // The 99 is discarded because the handler answered false, and the default procedure reports a
    // length of 0.
    EXPECT_EQ(send(WM_GETTEXTLENGTH), 0) << "the window has no title";
    auto accepting = window.addHandler(WM_GETTEXTLENGTH, WindowMessageHandler::MessageHandler(
        [](WPARAM, LPARAM, LRESULT& result) { result = 7; return true; }));
    EXPECT_EQ(send(WM_GETTEXTLENGTH), 7);
}

TEST(MessageOnlyWindow, TwoWindowsHaveTheirOwnClassesMapEntriesAndHandlers) {
    MessageOnlyWindow first(HWND_MESSAGE, "Twin");
    MessageOnlyWindow second(HWND_MESSAGE, "Twin");
    EXPECT_NE(first.className(), second.className());
    EXPECT_EQ(first.className().rfind(L"Twin_", 0), 0u);
    // The suffix has two characters for each byte of a pointer: 5 + 16 = 21 in a 64-bit build, 5 +
    // 8 = 13 in a 32-bit one.
    EXPECT_EQ(first.className().size(), std::wstring(L"Twin_").size() + 2 * sizeof(void*));
    EXPECT_NE(WindowsHandleMapper::getClassInstance(first.hwnd()), nullptr);
    EXPECT_NE(WindowsHandleMapper::getClassInstance(first.hwnd()),
              WindowsHandleMapper::getClassInstance(second.hwnd()));

    int firstCalls = 0;
    auto registration = first.addHandler(kMessage, WindowMessageHandler::SimpleHandler(
        [&](WPARAM, LPARAM) { ++firstCalls; return true; }));
    SendMessageW(second.hwnd(), kMessage, 0, 0);
    EXPECT_EQ(firstCalls, 0);
}

TEST(MessageOnlyWindow, WindowDestroyedFromOutsideIsUnmappedAndItsObjectStillGoesCleanly) {
    auto window = std::make_unique<MessageOnlyWindow>(HWND_MESSAGE, "Outside");
    // Kept apart from the object, because the handle is still needed to ask the mapper after the
    // window is destroyed.
    const HWND handle = window->hwnd();
    int destroyCalls = 0;
    auto registration = window->addHandler(WM_DESTROY, WindowMessageHandler::SimpleHandler(
        [&](WPARAM, LPARAM) { ++destroyCalls; return true; }));
    ASSERT_TRUE(DestroyWindow(handle));
    EXPECT_EQ(destroyCalls, 1);
    EXPECT_EQ(WindowsHandleMapper::getClassInstance(handle), nullptr);
    // The object now goes after its window. The count must stay at 1, so no second WM_DESTROY may
    // reach the handler.
    window.reset();
    registration.reset(); // outlives its window without harm
    EXPECT_EQ(destroyCalls, 1);
}

TEST(WindowsHandleMapper, RefusesASecondInstanceForOneHandle) {
    const HWND fake = reinterpret_cast<HWND>(static_cast<UINT_PTR>(0x4a4b0));
    // The handle is a made-up number that serves only as a key. Even a null instance takes the
    // entry, so the next call for the same handle is refused.
    WindowsHandleMapper::setClassInstance(fake, nullptr);
    EXPECT_THROW(
        try { WindowsHandleMapper::setClassInstance(fake, nullptr); } catch (const std::logic_error& error) {
            EXPECT_STREQ(error.what(),
                         "WindowsHandleMapper::setClassInstance(): Only allowed one classInstance per windowHandle");
            // Thrown on after the text has been checked, so that EXPECT_THROW can check the type.
            throw;
        },
        std::logic_error);
    // The map is shared through static methods, so the entry is also removed here to leave nothing
    // for other tests. The second removal finds nothing and answers false.
    EXPECT_TRUE(WindowsHandleMapper::removeClassInstance(fake));
    EXPECT_FALSE(WindowsHandleMapper::removeClassInstance(fake));
}

} // namespace
} // namespace tray
