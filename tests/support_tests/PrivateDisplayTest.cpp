// The private display hands out a desktop whose window manager is ready: a window a test maps at
// once is framed and listed as a client.
#include "support/PrivateDisplay.h"
#include "support/RequiredPeers.h"
#include "support/RunAsync.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace VELMORA_UNITY_ID {

using namespace velmora::test;
using namespace Qt::StringLiterals;

// The window's parent is not the root once a manager has framed it.
bool framed(xcb_connection_t *connection, xcb_window_t window, xcb_window_t root)
{
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
    const bool inFrame = tree && tree->parent != root;
    free(tree);
    return inFrame;
}

// Openbox names itself on the root window before it is ready to manage a window, and a window
// mapped then is never framed: each fresh desktop here is asked for one the moment it is handed out.
TEST(PrivateDisplay, aWindowMappedTheMomentTheDesktopIsHandedOutIsFramedAndListed)
{
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        PrivateDisplay display(u"openbox"_s);
        if (!display.isRunning())
            VELMORA_SKIP_OR_FAIL(display.error().toStdString() << ": the display checks need Xvfb and openbox");
        int screen = 0;
        xcb_connection_t *connection = xcb_connect(display.name().constData(), &screen);
        ASSERT_FALSE(xcb_connection_has_error(connection));
        xcb_ewmh_connection_t ewmh {};
        ASSERT_TRUE(xcb_ewmh_init_atoms_replies(&ewmh, xcb_ewmh_init_atoms(connection, &ewmh), nullptr));
        const xcb_window_t root = ewmh.screens[screen]->root;
        const xcb_window_t window = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, root, 0, 0, 40, 30, 0,
            XCB_WINDOW_CLASS_INPUT_OUTPUT, ewmh.screens[screen]->root_visual, 0, nullptr);
        xcb_map_window(connection, window);
        xcb_flush(connection);
        // A guard: a window the manager dropped is never framed, however long it waits.
        EXPECT_TRUE(waitUntil([&] { return framed(connection, window, root) && listedAsClient(ewmh, screen, window); }))
            << "the window was never managed";
        // The harness's own window is gone from the list: only this one is there.
        xcb_ewmh_get_windows_reply_t clients {};
        ASSERT_TRUE(xcb_ewmh_get_client_list_reply(&ewmh, xcb_ewmh_get_client_list(&ewmh, screen), &clients, nullptr));
        EXPECT_EQ(clients.windows_len, 1u);
        xcb_ewmh_get_windows_reply_wipe(&clients);
        xcb_ewmh_connection_wipe(&ewmh);
        xcb_disconnect(connection);
    }
}

} // namespace VELMORA_UNITY_ID
