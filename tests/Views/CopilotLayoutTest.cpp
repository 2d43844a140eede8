/*
 * Checks how the copilot column's visibility is stored and how the window is widened to make room
 * for it. The frame calculation is tested as a plain function on rectangles; the visibility store
 * runs on in-memory defaults and a window supplied through a callback. That callback may return
 * null, and the store then keeps its choice without resizing anything.
 */
#include "Views/CopilotLayout.h"

#include <QAction>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

TEST(CopilotLayout, aResizedFrameStaysOnTheScreensAvailableArea)
{
    struct Case
    {
        const char *name;
        QRect frame;
        int width;
        // The available area of the frame's screen; empty when the frame is on no screen.
        std::optional<QRect> visible;
        bool clamp;
        QRect expected;
    };
    const QRect screen(0, 0, 1440, 900);
    // In the first case the right edge would be at 1000 + 816 = 1816, past 1440, so x becomes 1440
    // - 816 = 624. On the 700 wide screen the same sum gives -116, so x stops at the screen's left
    // edge, 0, and the frame sticks out on the right unless clamping cuts 1080 down to 700. The
    // vertical position and the height stay as they were throughout.
    const Case cases[] = {
        { "pushed left so the right edge fits", { 1000, 50, 700, 600 }, 816, screen, false, { 624, 50, 816, 600 } },
        { "left edge kept when it fits", { 100, 50, 700, 600 }, 816, screen, false, { 100, 50, 816, 600 } },
        { "a narrow screen: at its left edge, wider than it", { 300, 0, 500, 400 }, 816, QRect(0, 0, 700, 800), false,
            { 0, 0, 816, 400 } },
        { "clamped to the screen's width", { 300, 0, 500, 400 }, 1080, QRect(0, 0, 700, 800), true,
            { 0, 0, 700, 400 } },
        { "on no screen only the width changes", { 3000, 10, 500, 400 }, 816, std::nullopt, true,
            { 3000, 10, 816, 400 } },
    };
    for (const Case &c : cases)
        EXPECT_EQ(CopilotLayout::resizedFrame(c.frame, c.width, c.visible, c.clamp), c.expected) << c.name;
    EXPECT_EQ(CopilotLayout::threshold, 816);
}

TEST(CopilotVisibilityStore, readsTheChoiceAndMigratesTheOlderLayoutOnce)
{
    struct Case
    {
        const char *name;
        std::optional<bool> copilot;
        std::optional<QString> panes;
        bool expected;
        // What the new key holds after construction. It stays empty if neither key gave a usable
        // Boolean, so the default of "visible" is not stored as if the user had chosen it.
        std::optional<bool> written;
    };
    const Case cases[] = {
        { "fresh", std::nullopt, std::nullopt, true, std::nullopt },
        { "the new key wins", false, u"{\"assistant\":true}"_s, false, false },
        { "migrated", std::nullopt, u"{\"assistant\":false}"_s, false, false },
        { "not JSON", std::nullopt, u"assistant=false"_s, true, std::nullopt },
        { "an array", std::nullopt, u"[false]"_s, true, std::nullopt },
        { "a string, not a Boolean", std::nullopt, u"{\"assistant\":\"false\"}"_s, true, std::nullopt },
    };
    for (const Case &c : cases) {
        UserDefaults defaults = UserDefaults::inMemory();
        if (c.copilot)
            defaults.setBool(u"layout.copilot"_s, *c.copilot);
        if (c.panes)
            defaults.setString(u"layout.panes"_s, *c.panes);
        // Reads and the migration use `defaults`, while later choices go to `writes`. Keeping the
        // two apart shows which of them a value was written to.
        UserDefaults writes = UserDefaults::inMemory();
        CopilotVisibilityStore store(defaults, writes, [] { return nullptr; });
        EXPECT_EQ(store.isVisible(), c.expected) << c.name;
        EXPECT_EQ(defaults.boolean(u"layout.copilot"_s), c.written) << c.name;
        EXPECT_EQ(defaults.string(u"layout.panes"_s), c.panes) << c.name << ": the older key stays";
        EXPECT_FALSE(writes.contains(u"layout.copilot"_s)) << c.name << ": the initial value is not a write";

        // Setting the value it already has must still be stored, since the default has not been
        // written anywhere until then.
        store.setVisible(store.isVisible());
        EXPECT_EQ(writes.boolean(u"layout.copilot"_s), c.expected) << c.name << ": the same value is written too";
    }
}

TEST(CopilotVisibilityStore, revealWidensANarrowWindowAndTheMenuItemFollowsTheChoice)
{
    QWidget window;
    window.setGeometry(0, 0, 700, 500);
    UserDefaults defaults = UserDefaults::inMemory();
    defaults.setBool(u"layout.copilot"_s, false);
    CopilotVisibilityStore store(defaults, defaults, [&] { return &window; });
    // Parent of the action, declared after the store so that the action is destroyed while the
    // store is still alive.
    QObject owner;
    QAction *toggle = store.makeToggleAction(&owner);
    EXPECT_EQ(toggle->text(), u"Show Copilot"_s);
    EXPECT_EQ(toggle->shortcut(), QKeySequence(u"Ctrl+\\"_s));

    toggle->trigger();
    EXPECT_TRUE(store.isVisible());
    EXPECT_EQ(toggle->text(), u"Hide Copilot"_s);
    // The window starts at 700, below the threshold of 816, and is widened to exactly that
    // threshold.
    EXPECT_EQ(window.width(), 816);

    toggle->trigger();
    EXPECT_FALSE(store.isVisible());
    EXPECT_EQ(window.width(), 816) << "hiding never resizes";
    EXPECT_EQ(defaults.boolean(u"layout.copilot"_s), false);
}

TEST(CopilotVisibilityStore, theOneTimeWideningHappensOnlyWhileTheColumnIsWantedAndTheWindowNarrow)
{
    QWidget window;
    window.setGeometry(0, 0, 700, 500);
    // The widening aims for 1080 but not beyond the screen, so the expected width depends on the
    // screen the test runs on.
    const int screenWidth = window.screen()->availableGeometry().width();
    UserDefaults defaults = UserDefaults::inMemory();
    defaults.setBool(u"layout.copilot"_s, false);
    CopilotVisibilityStore store(defaults, defaults, [&] { return &window; });

    store.widenOnceIfFolded(defaults);
    EXPECT_EQ(window.width(), 700) << "not wanted";
    // A call that does nothing must not use up the one chance, so the marker is not written. The
    // same holds at the end, where there is no window.
    EXPECT_FALSE(defaults.contains(u"layout.windowWidened"_s));

    store.setVisible(true);
    store.widenOnceIfFolded(defaults);
    EXPECT_EQ(window.width(), std::min(1080, screenWidth));
    EXPECT_EQ(defaults.boolean(u"layout.windowWidened"_s), true);

    window.resize(700, 500);
    store.widenOnceIfFolded(defaults);
    EXPECT_EQ(window.width(), 700) << "never a second time";

    CopilotVisibilityStore noWindow(defaults, defaults, [] { return nullptr; });
    UserDefaults fresh = UserDefaults::inMemory();
    noWindow.widenOnceIfFolded(fresh);
    EXPECT_FALSE(fresh.contains(u"layout.windowWidened"_s));
}

} // namespace

} // namespace VELMORA_UNITY_ID
