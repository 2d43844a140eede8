// The overlay on a real X11 display with a window manager: the tests in the offscreen run start
// one and run this binary again on it, where the checks below talk to the window manager.
#include "Platform/X11WindowState.h"
#include "Presentation/FacadeTestFixture.h"
#include "Presentation/Presentation.h"
#include "Views/Overlay/OverlayController.h"
#include "support/PrivateDisplay.h"
#include "support/RequiredPeers.h"
#include "support/RunAsync.h"
#include "support/TestPaths.h"

#include <QApplication>
#include <QProcess>
#include <QWidget>

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

constexpr char childVariable[] = "VELMORA_OVERLAY_ON_X11";

// Another client of the display: the call the user is in, with the keyboard focus.
class CallWindow final
{
public:
    explicit CallWindow(const QByteArray &display)
        : m_connection(xcb_connect(display.constData(), &m_screen))
    {
        m_ready = !xcb_connection_has_error(m_connection)
            && xcb_ewmh_init_atoms_replies(&m_ewmh, xcb_ewmh_init_atoms(m_connection, &m_ewmh), nullptr);
        if (!m_ready)
            return;
        const xcb_screen_t *screen = m_ewmh.screens[m_screen];
        m_window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 40, 40, 300, 200, 0,
            XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_ewmh_set_wm_name(&m_ewmh, m_window, 4, "Call");
        xcb_map_window(m_connection, m_window);
        xcb_flush(m_connection);
    }
    ~CallWindow()
    {
        if (m_ready)
            xcb_ewmh_connection_wipe(&m_ewmh);
        xcb_disconnect(m_connection);
    }
    CallWindow(const CallWindow &) = delete;
    CallWindow &operator=(const CallWindow &) = delete;

    bool ready() const { return m_ready; }
    xcb_window_t window() const { return m_window; }
    xcb_ewmh_connection_t &ewmh() { return m_ewmh; }
    xcb_connection_t *connection() const { return m_connection; }
    xcb_window_t root() const { return m_ewmh.screens[m_screen]->root; }

    // As a pager asks: the window manager honours it whatever the focus rules.
    void activate(xcb_window_t window)
    {
        xcb_ewmh_request_change_active_window(
            &m_ewmh, m_screen, window, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER, XCB_CURRENT_TIME, XCB_WINDOW_NONE);
        xcb_flush(m_connection);
    }
    void switchToDesktop(uint32_t desktop)
    {
        xcb_ewmh_request_change_current_desktop(&m_ewmh, m_screen, desktop, XCB_CURRENT_TIME);
        xcb_flush(m_connection);
    }

    xcb_window_t activeWindow()
    {
        xcb_window_t active = XCB_WINDOW_NONE;
        xcb_ewmh_get_active_window_reply(&m_ewmh, xcb_ewmh_get_active_window(&m_ewmh, m_screen), &active, nullptr);
        return active;
    }
    // The window with the keyboard focus, as the server holds it.
    xcb_window_t focus()
    {
        const std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> reply(
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr), &std::free);
        return reply ? reply->focus : XCB_WINDOW_NONE;
    }
    bool viewable(xcb_window_t window)
    {
        const std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> reply(
            xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr),
            &std::free);
        return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    }
    // Whether the window manager has taken the window in (it frames it and says how).
    bool managed(xcb_window_t window)
    {
        xcb_ewmh_get_extents_reply_t extents;
        return xcb_ewmh_get_frame_extents_reply(
            &m_ewmh, xcb_ewmh_get_frame_extents(&m_ewmh, window), &extents, nullptr);
    }
    QList<xcb_atom_t> states(xcb_window_t window)
    {
        QList<xcb_atom_t> atoms;
        xcb_ewmh_get_atoms_reply_t reply;
        if (xcb_ewmh_get_wm_state_reply(&m_ewmh, xcb_ewmh_get_wm_state(&m_ewmh, window), &reply, nullptr)) {
            atoms = QList<xcb_atom_t>(reply.atoms, reply.atoms + reply.atoms_len);
            xcb_ewmh_get_atoms_reply_wipe(&reply);
        }
        return atoms;
    }
    std::optional<uint32_t> desktop(xcb_window_t window)
    {
        uint32_t desktop = 0;
        if (!xcb_ewmh_get_wm_desktop_reply(&m_ewmh, xcb_ewmh_get_wm_desktop(&m_ewmh, window), &desktop, nullptr))
            return std::nullopt;
        return desktop;
    }

    bool supports(xcb_atom_t atom)
    {
        xcb_ewmh_get_atoms_reply_t supported;
        if (!xcb_ewmh_get_supported_reply(&m_ewmh, xcb_ewmh_get_supported(&m_ewmh, m_screen), &supported, nullptr))
            return false;
        const bool found = std::find(supported.atoms, supported.atoms + supported.atoms_len, atom)
            != supported.atoms + supported.atoms_len;
        xcb_ewmh_get_atoms_reply_wipe(&supported);
        return found;
    }
    // Whether the window tells window managers never to give it the keyboard (ICCCM input hint).
    bool refusesInput(xcb_window_t window)
    {
        const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(m_connection,
                xcb_get_property(m_connection, false, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 9), nullptr),
            &std::free);
        if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 8)
            return false;
        const auto *hints = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
        constexpr uint32_t inputHint = 1;
        return (hints[0] & inputHint) && hints[1] == 0;
    }
    // Returns once the window manager has handled everything sent to it before: it answers a
    // request about a fresh window, and handles its requests in order.
    bool syncWithWindowManager()
    {
        const xcb_window_t probe = unmappedWindow();
        xcb_ewmh_request_frame_extents(&m_ewmh, m_screen, probe);
        xcb_flush(m_connection);
        const bool answered = waitUntil([&] { return managed(probe); });
        xcb_destroy_window(m_connection, probe);
        xcb_flush(m_connection);
        return answered;
    }
    // Writes the ICCCM WM_STATE a window manager keeps on a window it holds; none removes it.
    void setWmState(xcb_window_t window, std::optional<uint32_t> state)
    {
        static constexpr char name[] = "WM_STATE";
        const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
            xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, false, sizeof name - 1, name), nullptr),
            &std::free);
        if (!atom)
            return;
        if (state) {
            const uint32_t value[] = { *state, XCB_WINDOW_NONE };
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom->atom, atom->atom, 32, 2, value);
        } else {
            xcb_delete_property(m_connection, window, atom->atom);
        }
        xcb_flush(m_connection);
    }
    // A window of this client that is never mapped.
    xcb_window_t unmappedWindow()
    {
        const xcb_window_t window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, root(), 0, 0, 10, 10, 0,
            XCB_WINDOW_CLASS_INPUT_OUTPUT, m_ewmh.screens[m_screen]->root_visual, 0, nullptr);
        xcb_atom_t above = m_ewmh._NET_WM_STATE_ABOVE;
        xcb_ewmh_set_wm_state(&m_ewmh, window, 1, &above);
        return window;
    }

private:
    int m_screen = 0;
    xcb_connection_t *m_connection;
    xcb_ewmh_connection_t m_ewmh {};
    bool m_ready = false;
    xcb_window_t m_window = XCB_WINDOW_NONE;
};

TEST(OverlayOnX11, neverTakesTheFocusAndStaysOnEveryDesktop)
{
    if (qEnvironmentVariableIsSet(childVariable))
        GTEST_SKIP() << "the run on the private display itself";
    PrivateDisplay display(u"openbox"_s);
    if (!display.isRunning())
        VELMORA_SKIP_OR_FAIL(
            display.error().toStdString() << ": the overlay's window-manager checks need Xvfb and openbox");

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(childVariable), u"1"_s);
    environment.insert(u"DISPLAY"_s, QString::fromLatin1(display.name()));
    environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    // The toolkit's X11 platform keeps a D-Bus allocation for the process's life.
    if (!environment.contains(u"LSAN_OPTIONS"_s))
        environment.insert(u"LSAN_OPTIONS"_s, u"suppressions="_s + testsSourceDir() + u"/lsan.supp"_s);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), { u"--gtest_filter=OverlayOnX11Display.*"_s });
    ASSERT_TRUE(child.waitForStarted(5000));
    ASSERT_TRUE(waitUntil([&] { return child.state() == QProcess::NotRunning; }, std::chrono::seconds(90)));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 4 tests")) << output.toStdString();
}

class OverlayOnX11Display : public FacadeTest<>
{
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet(childVariable))
            GTEST_SKIP() << "runs only on the private display OverlayOnX11 starts";
        ASSERT_EQ(QGuiApplication::platformName(), u"xcb"_s);
        ASSERT_TRUE(call.ready());
        ASSERT_TRUE(waitUntil([&] { return call.managed(call.window()); }));
        call.activate(call.window());
        ASSERT_TRUE(waitUntil([&] { return call.activeWindow() == call.window() && call.focus() == call.window(); }))
            << "the call window never had the focus";
    }

    // Once the window manager has mapped a window and handled what came after, it has made its
    // focus choice about it.
    void waitUntilShown(xcb_window_t window)
    {
        ASSERT_TRUE(waitUntil([&] { return call.viewable(window) && call.managed(window); }));
        ASSERT_TRUE(call.syncWithWindowManager());
    }

    Presentation presentation { store };
    CallWindow call { qgetenv("DISPLAY") };
};

TEST_F(OverlayOnX11Display, theOverlayLeavesTheFocusWithTheCallAndShowsOnEveryDesktop)
{
    // The check can fail: an ordinary window of the app takes the focus from the call.
    {
        QWidget ordinary;
        ordinary.resize(200, 100);
        ordinary.show();
        const auto window = xcb_window_t(ordinary.winId());
        waitUntilShown(window);
        ASSERT_TRUE(waitUntil([&] { return call.focus() != call.window(); }, std::chrono::seconds(3)))
            << "the window manager gave an ordinary window no focus either, so the check below proves nothing";
    }
    call.activate(call.window());
    ASSERT_TRUE(waitUntil([&] { return call.focus() == call.window(); }));

    OverlayController controller(presentation);
    controller.toggle();
    ASSERT_NE(controller.panel(), nullptr);
    const auto overlay = xcb_window_t(controller.panel()->winId());
    waitUntilShown(overlay);
    EXPECT_EQ(call.focus(), call.window()) << "the overlay took the keyboard focus";
    EXPECT_EQ(call.activeWindow(), call.window());
    EXPECT_EQ(QApplication::activeWindow(), nullptr);
    EXPECT_TRUE(call.refusesInput(overlay));
    // Even asked outright, the window manager cannot hand it the keyboard.
    call.activate(overlay);
    ASSERT_TRUE(call.syncWithWindowManager());
    EXPECT_EQ(call.focus(), call.window()) << "the overlay can be given the keyboard focus";

    // Every desktop is the desktop number for all of them; a window manager that knows the sticky
    // state (openbox does not) shows it too.
    const bool stickyKnown = call.supports(call.ewmh()._NET_WM_STATE_STICKY);
    const auto sticky = [&] {
        const QList<xcb_atom_t> states = call.states(overlay);
        return (!stickyKnown || states.contains(call.ewmh()._NET_WM_STATE_STICKY))
            && states.contains(call.ewmh()._NET_WM_STATE_ABOVE) && call.desktop(overlay) == X11WindowState::allDesktops;
    };
    EXPECT_TRUE(waitUntil(sticky)) << "not above every window on every desktop";

    // On another desktop the call is gone and the overlay is still there.
    call.switchToDesktop(1);
    ASSERT_TRUE(waitUntil([&] { return !call.viewable(call.window()); })) << "the desktop did not change";
    EXPECT_TRUE(call.viewable(overlay));
    call.switchToDesktop(0);
    ASSERT_TRUE(waitUntil([&] { return call.viewable(call.window()); }));

    // Hidden and shown again, the window manager is told again.
    controller.toggle();
    ASSERT_TRUE(waitUntil([&] { return !call.viewable(overlay); }));
    call.activate(call.window());
    ASSERT_TRUE(waitUntil([&] { return call.focus() == call.window(); }));
    controller.toggle();
    waitUntilShown(overlay);
    EXPECT_TRUE(waitUntil(sticky)) << "a second show lost the desktops";
    EXPECT_EQ(call.focus(), call.window()) << "a second show took the keyboard focus";
}

TEST_F(OverlayOnX11Display, aShowWaitsUntilTheWindowManagerHasLetTheLastMappingGo)
{
    OverlayController controller(presentation);
    controller.toggle();
    ASSERT_NE(controller.panel(), nullptr);
    const auto overlay = xcb_window_t(controller.panel()->winId());
    waitUntilShown(overlay);
    const auto sticky = [&] { return call.desktop(overlay) == X11WindowState::allDesktops; };
    ASSERT_TRUE(waitUntil(sticky));
    const auto hideAndHoldOn = [&] {
        controller.toggle();
        EXPECT_TRUE(waitUntil([&] { return X11WindowState::isWithdrawn(call.connection(), overlay); }))
            << "the window manager never let the hidden overlay go";
        // Now as a window manager that has not yet got round to letting it go.
        call.setWmState(overlay, 1);
        EXPECT_FALSE(X11WindowState::isWithdrawn(call.connection(), overlay));
        controller.toggle();
        EXPECT_TRUE(controller.isShown());
    };

    hideAndHoldOn();
    EXPECT_FALSE(waitUntil([&] { return call.viewable(overlay); }, std::chrono::milliseconds(300)))
        << "mapped while the window manager still held the last mapping";
    call.setWmState(overlay, std::nullopt);
    waitUntilShown(overlay);
    EXPECT_TRUE(waitUntil(sticky)) << "the show after the letting go lost the desktops";

    // One that never says so delays the show by the limit alone.
    hideAndHoldOn();
    EXPECT_TRUE(waitUntil([&] { return call.viewable(overlay); }, 3 * OverlayController::mapWaitLimit));
    waitUntilShown(overlay);
    EXPECT_TRUE(waitUntil(sticky));

    // Hidden while waiting, it stays hidden.
    hideAndHoldOn();
    controller.toggle();
    EXPECT_FALSE(waitUntil([&] { return call.viewable(overlay); }, 2 * OverlayController::mapWaitLimit));
    EXPECT_FALSE(controller.isShown());
}

TEST_F(OverlayOnX11Display, aWindowIsWithdrawnOnceItsWindowManagerStateIsGoneOrSaysSo)
{
    const xcb_window_t window = call.unmappedWindow();
    EXPECT_TRUE(X11WindowState::isWithdrawn(call.connection(), window)) << "never mapped";
    const struct
    {
        uint32_t state;
        bool withdrawn;
    } cases[] = { { 0, true }, { 1, false }, { 3, false } };
    for (const auto &entry : cases) {
        call.setWmState(window, entry.state);
        EXPECT_EQ(X11WindowState::isWithdrawn(call.connection(), window), entry.withdrawn) << entry.state;
    }
    call.setWmState(window, std::nullopt);
    EXPECT_TRUE(X11WindowState::isWithdrawn(call.connection(), window));
    EXPECT_TRUE(X11WindowState::isWithdrawn(nullptr, window));
}

TEST_F(OverlayOnX11Display, aWindowNotYetMappedCarriesStickyOnEveryDesktopBesideItsOwnStates)
{
    const xcb_window_t window = call.unmappedWindow();
    ASSERT_TRUE(X11WindowState::showOnAllDesktops(call.connection(), window));
    const QList<xcb_atom_t> states = call.states(window);
    EXPECT_TRUE(states.contains(call.ewmh()._NET_WM_STATE_STICKY));
    EXPECT_TRUE(states.contains(call.ewmh()._NET_WM_STATE_ABOVE)) << "the states it had are kept";
    EXPECT_EQ(call.desktop(window), X11WindowState::allDesktops);
    ASSERT_TRUE(X11WindowState::showOnAllDesktops(call.connection(), window));
    EXPECT_EQ(call.states(window).size(), 2) << "asking twice adds nothing";
    EXPECT_FALSE(X11WindowState::showOnAllDesktops(nullptr, window));
}

} // namespace

} // namespace VELMORA_UNITY_ID
