// The notification-area icon against a recording shell: its record, what reaches the
// shell before and after it is shown, tool tips, balloons, text cuts and mouse messages.
#include "IconTestFakes.h"
#include "TrayTestSupport.h"
#include "icon/QorTray.h"
#include "icon/ShellText.h"
#include "icon/TrayIconFactory.h"
#include "tooltip/TrayIconToolTip.h"
#include "window/MessageOnlyWindow.h"

#include <Poco/Path.h>
#include <gtest/gtest.h>

namespace tray::test {
namespace {

using namespace std::chrono_literals;

// Records where the menu was asked to open. The open flag is set by the test, to choose what a
// balloon click leads to.
class FakeMenu final : public ContextMenuFactory::Menu {
public:
    void update(const TrayActionController::ActionConstraints&) override {}
    BOOL show(POINT point) override {
        shownAt.push_back(point);
        return TRUE;
    }
    bool isOpen() const override { return open; }
    void setControl(std::shared_ptr<TrayActionController>) override {}

    std::vector<POINT> shownAt;
    bool open = false;
};

// Counts openUi() alone, the one action that clicks on the icon or balloon are expected to start.
class FakeActions final : public TrayActionController {
public:
    void backupNow() override {}
    void cancelBackup() override {}
    void openUi() override { ++opened; }
    void exit() override {}
    int opened = 0;
};

// An installation without icon files: every picture comes from this program's resources.
class NoIconFiles final : public TrayIconConfig {
public:
    // Points into an empty temporary folder, so the file is not found there.
    Poco::Path brandImagePath(const std::string& fileName) const override {
        return Poco::Path(folder.path().string() + "\\" + fileName);
    }
    TempFolder folder;
};

// Accepts any level, even a number outside the enumeration, which the test of the unknown level
// relies on.
class FakeBalloon final : public TrayBalloon {
public:
    FakeBalloon(types::NotificationLevel level, std::string title, std::string text)
        : level_(level), title_(std::move(title)), text_(std::move(text)) {}
    types::NotificationLevel getType() const override { return level_; }
    std::string getTitle() const override { return title_; }
    std::string getText() const override { return text_; }

private:
    types::NotificationLevel level_;
    std::string title_, text_;
};

// Keeps one hidden icon per test. The QorTray is given the window and the shell, so both are
// declared before it and outlive it: its destructor still sends a delete to the shell.
class Tray : public ::testing::Test {
protected:
    Tray() {
        StreamCapture quiet;  // the missing icon files are reported on standard error
        icons = std::make_shared<TrayIconFactory>(std::make_shared<NoIconFiles>());
        tray = std::make_unique<QorTray>(window, menu, actions, icons, shell);
    }

    // Lays the message out as the shell does for version 4 icons: the notification in the low word
    // of lParam, the icon's id 0 in the high word and the anchor point in wParam.
    LRESULT iconMessage(WORD notification, WPARAM anchor = 0) {
        return SendMessageW(window.hwnd(), QorTray::kIconMessage, anchor, MAKELPARAM(notification, 0));
    }

    MessageOnlyWindow window{HWND_MESSAGE, "QorTrayTest"};
    RecordingShell shell;
    std::shared_ptr<FakeMenu> menu = std::make_shared<FakeMenu>();
    std::shared_ptr<FakeActions> actions = std::make_shared<FakeActions>();
    std::shared_ptr<TrayIconFactory> icons;
    std::unique_ptr<QorTray> tray;
};

TEST_F(Tray, FirstAddCarriesTheRecordAsBuilt) {
    EXPECT_FALSE(tray->isShown());
    EXPECT_TRUE(shell.calls.empty()) << "hidden until shown";
    tray->show();
    EXPECT_TRUE(tray->isShown());
    // The version request has to follow the add, because it applies to an icon the shell already
    // knows.
    ASSERT_EQ("add version", shell.log());
    const NOTIFYICONDATAW& record = shell.calls[0].record;
    RecordProperty("record_size", std::to_string(record.cbSize));
    std::cout << "record size " << record.cbSize << " bytes in this build" << std::endl;
    EXPECT_EQ(sizeof(NOTIFYICONDATAW), record.cbSize);
    // The record contains handles, so its size depends on the pointer width: 976 bytes with 8-byte
    // pointers, 956 with 4-byte ones. The shell tells the layout by this number.
    EXPECT_EQ(sizeof(void*) == 8 ? 976u : 956u, record.cbSize);
    EXPECT_EQ(window.hwnd(), record.hWnd);
    EXPECT_EQ(0u, record.uID);
    // 0x87 is NIF_MESSAGE (1), NIF_ICON (2), NIF_TIP (4) and NIF_SHOWTIP (0x80). The last is
    // needed because version 4 hides the standard tip otherwise. NIF_INFO (0x10) is absent: no
    // balloon yet.
    EXPECT_EQ(0x87u, record.uFlags);
    // WM_USER + 1, the message by which the shell reports clicks to the window.
    EXPECT_EQ(0x401u, record.uCallbackMessage);
    EXPECT_EQ(icons->offlineIcon().handle(), record.hIcon);
    EXPECT_NE(nullptr, record.hIcon);
    EXPECT_EQ(L"", shell.calls[0].tip());
    // 4 is NOTIFYICON_VERSION_4, already present in the record of the add and repeated in the
    // version call.
    EXPECT_EQ(4u, record.uVersion);
    EXPECT_EQ(4u, shell.calls[1].record.uVersion);
}

TEST_F(Tray, ChangesBeforeShowOnlyUpdateTheRecordAndShowAddsOnce) {
    tray->setIcon(icons->onlineIcon());
    tray->setToolTip(ToolTipImpl("Brand", "Service online"));
    EXPECT_TRUE(shell.calls.empty());
    // Three requests to show lead to one add; the later two find the icon shown.
    tray->show();
    tray->showNoSplash();
    tray->show();
    ASSERT_EQ("add version", shell.log());
    EXPECT_EQ(icons->onlineIcon().handle(), shell.calls[0].record.hIcon);
    EXPECT_EQ(L"Brand\nService online", shell.calls[0].tip());
    tray->setIcon(icons->offlineIcon());
    ASSERT_EQ("add version modify", shell.log());
    EXPECT_EQ(icons->offlineIcon().handle(), shell.calls[2].record.hIcon);
}

TEST_F(Tray, RefusedFirstAddStillCountsAsShown) {
    // The recording shell refuses its first call, which its log marks with an exclamation mark. No
    // version call follows the refused add, and the second show() does not try again.
    shell.answers = {FALSE};
    tray->show();
    EXPECT_TRUE(tray->isShown());
    tray->show();
    EXPECT_EQ("add!", shell.log());
}

TEST_F(Tray, ToolTipJoinsTitleAndTextWithALineFeedOnlyWhenBothAreThere) {
    struct Case {
        const char* title;
        const char* text;
        const wchar_t* shown;
    } cases[] = {
        {"Brand", "Service offline", L"Brand\nService offline"},
        {"", "Service offline", L"Service offline"},
        {"Brand", "", L"Brand"},
        {"", "", L""},
        {"Br\xC3\xA4nd", "\xE2\x82\xAC 5", L"Br\u00E4nd\n\u20AC 5"},
    };
    // Shown first, because changes to a hidden icon stay in the record and no call would be there
    // to inspect.
    tray->show();
    for (const Case& c : cases) {
        tray->setToolTip(ToolTipImpl(c.title, c.text));
        EXPECT_EQ(std::wstring(c.shown), shell.calls.back().tip()) << c.title << "|" << c.text;
        EXPECT_EQ(NIM_MODIFY, shell.calls.back().message);
    }
}

// Texts longer than their fields are cut to 127, 255 and 63 UTF-16 units.
TEST_F(Tray, LongTextsAreCutToTheirFields) {
    tray->show();
    // Each field has one place more than the visible text (128, 256 and 64), which the ending zero
    // takes.
    tray->setToolTip(ToolTipImpl("", std::string(200, 't')));
    EXPECT_EQ(std::wstring(127, L't'), shell.calls.back().tip());
    tray->showBalloon(FakeBalloon(types::NotificationLevel::Info, std::string(70, 'h'), std::string(300, 'b')));
    EXPECT_EQ(std::wstring(255, L'b'), shell.calls.back().info());
    EXPECT_EQ(std::wstring(63, L'h'), shell.calls.back().infoTitle());
}

TEST(ShellText, CutsNeverSplitASurrogatePair) {
    const std::wstring face = L"\U0001F600";  // two UTF-16 units
    ASSERT_EQ(2u, face.size());
    // places counts the ending zero, so 128 places hold 127 units. With 126 letters before it, a
    // pair would need units 127 and 128; just its first half would fit, so the whole pair is
    // dropped and 126 units remain. With 4 places there is room for 3 units, which makes one pair.
    struct Case {
        const char* name;
        std::wstring text;
        std::size_t places;
        std::wstring expected;
    } cases[] = {
        {"fits", L"abc", 128, L"abc"},
        {"exactly full", std::wstring(127, L'a'), 128, std::wstring(127, L'a')},
        {"one too long", std::wstring(128, L'a'), 128, std::wstring(127, L'a')},
        {"pair ends at the limit", std::wstring(125, L'a') + face + L"z", 128, std::wstring(125, L'a') + face},
        {"pair across the limit", std::wstring(126, L'a') + face, 128, std::wstring(126, L'a')},
        {"pair across the balloon limit", std::wstring(254, L'b') + face, 256, std::wstring(254, L'b')},
        {"pair across the title limit", std::wstring(62, L'h') + face + face, 64, std::wstring(62, L'h')},
        {"only pairs", face + face + face, 4, face},
        {"empty", L"", 64, L""},
    };
    for (const Case& c : cases) {
        // Filled with # instead of zeros, so the ending zero has to come from copyShellText.
        std::vector<wchar_t> field(c.places, L'#');
        copyShellText(field.data(), field.size(), c.text);
        EXPECT_EQ(c.expected, std::wstring(field.data())) << c.name;
    }
}

TEST_F(Tray, ToolTipCutKeepsSurrogatePairsWhole) {
    tray->show();
    // "x" + 63 faces: 127 units; one face more would cross the limit.
    std::string faces;
    // 64 faces are 128 units, one more than the tip can show. Behind the "x" 63 of them fit
    // exactly (1 + 126 = 127); without it 63 make 126, and the one place left is too small for a
    // pair.
    for (int i = 0; i < 64; ++i) {
        faces += "\xF0\x9F\x98\x80";
    }
    tray->setToolTip(ToolTipImpl("", "x" + faces));
    const std::wstring tip = shell.calls.back().tip();
    EXPECT_EQ(127u, tip.size());
    tray->setToolTip(ToolTipImpl("", faces));
    EXPECT_EQ(126u, shell.calls.back().tip().size()) << "the 64th pair would be split";
}

TEST_F(Tray, BalloonFirstClearsTheOldOneThenShowsTheNewWithItsLevel) {
    struct Case {
        types::NotificationLevel level;
        DWORD flags;
    } cases[] = {{types::NotificationLevel::Info, NIIF_INFO},
                 {types::NotificationLevel::Warning, NIIF_WARNING},
                 {types::NotificationLevel::Error, NIIF_ERROR}};
    tray->show();
    for (const Case& c : cases) {
        const std::size_t before = shell.calls.size();
        tray->showBalloon(FakeBalloon(c.level, "Title", "Text"));
        // log(before) lists just the calls made since that index, here one to clear and one to
        // show.
        ASSERT_EQ("modify modify", shell.log(before));
        const ShellCall& clear = shell.calls[before];
        const ShellCall& show = shell.calls[before + 1];
        // Clearing is a call with the balloon flag set and empty texts. Without the flag the shell
        // would ignore the text fields and leave the old balloon standing.
        EXPECT_TRUE(clear.hasBalloon());
        EXPECT_EQ(L"", clear.info());
        EXPECT_EQ(L"", clear.infoTitle());
        EXPECT_TRUE(show.hasBalloon());
        EXPECT_EQ(L"Text", show.info());
        EXPECT_EQ(L"Title", show.infoTitle());
        EXPECT_EQ(c.flags, show.record.dwInfoFlags);
    }
    // The next picture does not show the balloon again.
    tray->setIcon(icons->onlineIcon());
    // The balloon flag must leave the record once the balloon is out, otherwise each later change
    // of picture or tip would pop it up again.
    EXPECT_FALSE(shell.calls.back().hasBalloon());
    tray->showBalloon(FakeBalloon(types::NotificationLevel::Info, "Title", "Text"));
    tray->setToolTip(ToolTipImpl("a", "b"));
    EXPECT_FALSE(shell.calls.back().hasBalloon());
}

TEST_F(Tray, BalloonOfAnUnknownLevelIsRefused) {
    tray->show();
    try {
        // The value 7 is no named level. It is refused with an exception instead of being shown
        // with some default picture.
        tray->showBalloon(FakeBalloon(static_cast<types::NotificationLevel>(7), "Title", "Text"));
        FAIL() << "no exception";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ("QorTray.setBalloon: Error: Unhandled Level returned from balloon.getType", error.what());
    }
}

// A balloon asked for before the icon is shown waits for the first add, whatever picture
// or tip changes come between.
TEST(TrayBeforeShow, BalloonGoesWithTheFirstAddAfterPictureAndTipChanges) {
    struct Case {
        const char* changes;
        bool picture;
        bool tip;
    };
    // The four combinations make sure that neither change drops the waiting balloon from the
    // record before the first add.
    const Case cases[] = {{"none", false, false}, {"picture", true, false}, {"tip", false, true}, {"both", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.changes);
        MessageOnlyWindow window{HWND_MESSAGE, "QorTrayBeforeShowTest"};
        RecordingShell shell;
        StreamCapture quiet;
        const auto icons = std::make_shared<TrayIconFactory>(std::make_shared<NoIconFiles>());
        QorTray tray(window, std::make_shared<FakeMenu>(), std::make_shared<FakeActions>(), icons, shell);
        tray.showBalloon(FakeBalloon(types::NotificationLevel::Warning, "Title", "Early"));
        if (c.picture) tray.setIcon(icons->onlineIcon());
        if (c.tip) tray.setToolTip(ToolTipImpl("Brand", "Service online"));
        EXPECT_TRUE(shell.calls.empty());
        tray.show();
        ASSERT_EQ("add version", shell.log());
        EXPECT_TRUE(shell.calls[0].hasBalloon());
        EXPECT_EQ(L"Early", shell.calls[0].info());
        EXPECT_EQ(L"Title", shell.calls[0].infoTitle());
        EXPECT_EQ(c.picture ? icons->onlineIcon().handle() : icons->offlineIcon().handle(), shell.calls[0].record.hIcon);
        EXPECT_EQ(c.tip ? L"Brand\nService online" : L"", shell.calls[0].tip());
        // Once shown, the next change does not bring the balloon back.
        tray.setIcon(icons->offlineIcon());
        // In the rows without a picture change the icon was offline already, so setting an equal
        // picture still reaches the shell.
        ASSERT_EQ("add version modify", shell.log());
        EXPECT_FALSE(shell.calls[2].hasBalloon());
    }
}

TEST_F(Tray, ShellRestartAfterABalloonBringsBackPictureAndTipWithoutTheBalloon) {
    tray->show();
    tray->setIcon(icons->onlineIcon());
    tray->setToolTip(ToolTipImpl("Brand", "Service online"));
    tray->showBalloon(FakeBalloon(types::NotificationLevel::Error, "Title", "Backup failed"));
    const std::size_t before = shell.calls.size();
    // The shell announces a new taskbar with this registered message, and every icon then has to
    // be added anew. It is sent straight to the window because message-only windows receive no
    // broadcasts.
    SendMessageW(window.hwnd(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    // Add and version both come again, since the new taskbar knows nothing of the icon or its
    // version.
    ASSERT_EQ("add version", shell.log(before));
    const ShellCall& add = shell.calls[before];
    EXPECT_FALSE(add.hasBalloon());
    EXPECT_EQ(icons->onlineIcon().handle(), add.record.hIcon);
    EXPECT_EQ(L"Brand\nService online", add.tip());
}

TEST_F(Tray, RightClickOpensTheMenuAtTheSignedAnchorPoint) {
    struct Case {
        short x, y;
    } cases[] = {{100, 200}, {-1200, 300}, {50, -40}, {-32768, 32767}};
    for (const Case& c : cases) {
        // Points left of or above the main screen are negative. Packed into a word, -1200 becomes
        // 64336, so the handler must read each half as a signed 16-bit number to get -1200 back.
        const WPARAM anchor = MAKEWPARAM(static_cast<WORD>(c.x), static_cast<WORD>(c.y));
        EXPECT_EQ(0, iconMessage(WM_CONTEXTMENU, anchor));
        ASSERT_FALSE(menu->shownAt.empty());
        EXPECT_EQ(c.x, menu->shownAt.back().x);
        EXPECT_EQ(c.y, menu->shownAt.back().y);
    }
    EXPECT_EQ(4u, menu->shownAt.size());
    EXPECT_EQ(0, actions->opened);
}

TEST_F(Tray, DoubleClickOpensTheConsoleAtOnce) {
    iconMessage(WM_LBUTTONDBLCLK);
    EXPECT_EQ(1, actions->opened);
    // A single press and a movement do nothing; the double click alone opens the console.
    iconMessage(WM_LBUTTONDOWN);
    iconMessage(WM_MOUSEMOVE);
    EXPECT_EQ(1, actions->opened);
    EXPECT_TRUE(menu->shownAt.empty());
}

TEST_F(Tray, BalloonClickOpensTheConsoleHalfASecondLaterUnlessTheMenuIsOpen) {
    for (bool menuOpen : {false, true}) {
        menu->open = menuOpen;
        const int openedBefore = actions->opened;
        StreamCapture out(std::cout);
        const auto clicked = std::chrono::steady_clock::now();
        // WM_USER + 5 is NIN_BALLOONUSERCLICK, sent when the user clicks the balloon itself.
        EXPECT_EQ(1, iconMessage(WM_USER + 5));
        EXPECT_EQ("Balloon clicked\n", out.text());
        // The delayed launch depends on a timer of this thread, so messages must be pumped; a
        // plain sleep would let nothing happen and prove nothing.
        pumpFor(300ms);
        EXPECT_EQ(openedBefore, actions->opened) << "not before the 500 ms";
        // The second line of output marks the moment the timer ran, whichever way it decided.
        ASSERT_TRUE(pumpUntil([&] { return linesOf(out.text()).size() >= 2; }, 2s));
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - clicked);
        // 450 rather than 500 leaves room for the coarse steps of Windows timers.
        EXPECT_GE(waited.count(), 450);
        if (menuOpen) {
            EXPECT_EQ("Balloon clicked\nContext menu was open. Not launching UI process\n", out.text());
            EXPECT_EQ(openedBefore, actions->opened);
        } else {
            EXPECT_EQ("Balloon clicked\nContext menu was closed. Launching UI process\n", out.text());
            EXPECT_EQ(openedBefore + 1, actions->opened);
        }
        // Longer than the 500 ms delay, so a timer that was not stopped would fire again within
        // this time.
        pumpFor(600ms);
        EXPECT_EQ(2u, linesOf(out.text()).size()) << "the timer fires once";
    }
}

TEST_F(Tray, EndRemovesTheIconFromTheShell) {
    tray->show();
    // The destructor sends the delete. Window and id must be those of the add, since the shell
    // finds the icon by this pair.
    tray.reset();
    EXPECT_EQ("add version delete", shell.log());
    EXPECT_EQ(window.hwnd(), shell.calls.back().record.hWnd);
    EXPECT_EQ(0u, shell.calls.back().record.uID);
}

// No add was sent, so a delete would name an icon the shell does not have.
TEST_F(Tray, EndOfAnIconNeverShownCallsNothing) {
    tray.reset();
    EXPECT_TRUE(shell.calls.empty());
}

} // namespace
} // namespace tray::test
