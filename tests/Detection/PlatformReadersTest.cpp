// The Linux readers behind call detection against real servers: a private PulseAudio server with
// test streams, and a private X11 display whose window list this test publishes as a window
// manager would.
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskContext.h"
#include "Platform/SoundServerStreams.h"
#include "Platform/XcbWindowListProvider.h"
#include "support/PrivateDisplay.h"
#include "support/RunAsync.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// Runs a PulseAudio daemon for each test, with its socket, configuration and log in a temporary
// directory, and points the reader at it through the environment.
class PulseAudioStreams : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        socket = dir.filePath(u"native"_s);
        QFile conf(dir.filePath(u"pa.conf"_s));
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
        // The null sink plays to nowhere, so no sound hardware is needed, and its monitor serves
        // as the recording source. Anonymous access spares the clients an authentication cookie.
        conf.write("load-module module-native-protocol-unix auth-anonymous=1 socket=" + QFile::encodeName(socket)
            + "\n"
              "load-module module-null-sink sink_name=test_sink\n"
              "set-default-sink test_sink\n"
              "set-default-source test_sink.monitor\n");
        // Closing writes out the buffered text, which must be on disk before the daemon reads it.
        conf.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Keeps the daemon and its clients away from the runtime files and settings of the user
        // who runs the tests.
        environment.insert(u"XDG_RUNTIME_DIR"_s, dir.path());
        environment.insert(u"HOME"_s, dir.path());
        environment.insert(u"PULSE_SERVER"_s, u"unix:"_s + socket);
        server.setProcessEnvironment(environment);
        clients = environment;
        // The daemon stays in the foreground so that QProcess can stop it, ignores the default
        // start-up script, and does not exit while it has no clients.
        server.start(u"pulseaudio"_s,
            { u"-n"_s, u"-F"_s, conf.fileName(), u"--daemonize=no"_s, u"--exit-idle-time=-1"_s, u"--use-pid-file=no"_s,
                u"--log-target=file:"_s + dir.filePath(u"pa.log"_s) });
        ASSERT_TRUE(server.waitForStarted(5000)) << "pulseaudio is not installed";
        // Also ends when the daemon has died, so a failed start is reported at once and not after
        // the full wait.
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(socket) || server.state() == QProcess::NotRunning; }));
        ASSERT_TRUE(QFileInfo::exists(socket)) << "pulseaudio did not start";
        // The reader runs inside the test process, so that process's own environment has to change
        // too. The old value is kept for TearDown.
        previousServer = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", QFile::encodeName(u"unix:"_s + socket));
    }

    void TearDown() override
    {
        // The clients stop before the server they are connected to.
        stopProcess(player);
        stopProcess(recorder);
        stopProcess(server);
        // qgetenv gives an empty value for an unset variable, so both cases end up unset.
        if (previousServer.isEmpty())
            qunsetenv("PULSE_SERVER");
        else
            qputenv("PULSE_SERVER", previousServer);
    }

    // No value means that the server gave no answer; an empty list is an answer with no streams in
    // it.
    std::optional<QList<SoundServerStream>> read() { return runAsync(reader.streams(TaskContext())); }

    QTemporaryDir dir;
    QString socket;
    QProcess server;
    QProcess player;
    QProcess recorder;
    QProcessEnvironment clients;
    QByteArray previousServer;
    PulseAudioStreamReader reader;
};

TEST_F(PulseAudioStreams, ListPlaybackAndRecordingStreamsWithTheirProcesses)
{
    // The socket appears before the daemon has loaded its sink and serves: wait for a first answer.
    std::optional<QList<SoundServerStream>> empty;
    ASSERT_TRUE(waitUntil([&] {
        empty = read();
        return empty.has_value();
    }));
    EXPECT_TRUE(empty->isEmpty());

    for (QProcess *client : { &player, &recorder })
        client->setProcessEnvironment(clients);
    // Raw data has no header, hence the format options. /dev/zero never ends, so the stream is
    // still there when the reader looks; the recorder discards what it gets.
    player.start(
        u"paplay"_s, { u"--raw"_s, u"--format=s16le"_s, u"--rate=16000"_s, u"--channels=1"_s, u"/dev/zero"_s });
    recorder.start(
        u"parecord"_s, { u"--raw"_s, u"--format=s16le"_s, u"--rate=16000"_s, u"--channels=1"_s, u"/dev/null"_s });
    ASSERT_TRUE(player.waitForStarted(5000) && recorder.waitForStarted(5000));

    std::optional<QList<SoundServerStream>> streams;
    // The two clients connect in their own time, so the list is read again until both streams are
    // in it.
    ASSERT_TRUE(waitUntil([&] {
        streams = read();
        return streams && streams->size() == 2;
    }));
    const auto byDirection = [&](SoundServerStream::Direction direction) {
        return *std::find_if(
            streams->cbegin(), streams->cend(), [&](const SoundServerStream &s) { return s.direction == direction; });
    };
    const SoundServerStream playback = byDirection(SoundServerStream::playback);
    const SoundServerStream recording = byDirection(SoundServerStream::recording);
    // QProcess started the clients directly, so its process ids are those the streams should
    // report.
    EXPECT_EQ(playback.processID, player.processId());
    EXPECT_EQ(recording.processID, recorder.processId());
    EXPECT_FALSE(playback.processBinary.isEmpty());
    EXPECT_FALSE(playback.corked);
    EXPECT_FALSE(recording.corked);
    EXPECT_EQ(playback.flatpakID, std::nullopt);
}

TEST_F(PulseAudioStreams, AnUnreachableServerGivesNoSample)
{
    stopProcess(server);
    EXPECT_EQ(read(), std::nullopt);
}

// A private X server; this test publishes the EWMH window list itself.
class XcbWindowList : public ::testing::Test
{
protected:
    // xcb_connect never returns null but reports failure through the connection itself, hence the
    // separate error check.
    void SetUp() override
    {
        xvfb = std::make_unique<PrivateDisplay>();
        ASSERT_TRUE(xvfb->isRunning()) << xvfb->error().toStdString();
        display = xvfb->name();
        connection = xcb_connect(display.constData(), &screenNumber);
        ASSERT_FALSE(xcb_connection_has_error(connection));
        ASSERT_TRUE(xcb_ewmh_init_atoms_replies(&ewmh, xcb_ewmh_init_atoms(connection, &ewmh), nullptr));
        // Set once the atoms are loaded, so TearDown wipes the EWMH data only if there is some.
        ewmhReady = true;
        root = ewmh.screens[screenNumber]->root;
    }

    void TearDown() override
    {
        if (ewmhReady)
            xcb_ewmh_connection_wipe(&ewmh);
        if (connection)
            xcb_disconnect(connection);
        // The display goes last, after its client has disconnected.
        xvfb.reset();
    }

    // An empty title or class and a missing pid leave the property unset, as some programs do. The
    // window is never mapped, so a reader can judge it only by its properties and its place in the
    // published list.
    xcb_window_t window(
        const QByteArray &title, std::optional<uint32_t> pid, const QByteArray &wmClass, uint32_t desktop = 0)
    {
        const xcb_window_t id = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, id, root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
            ewmh.screens[screenNumber]->root_visual, 0, nullptr);
        if (!title.isEmpty())
            xcb_ewmh_set_wm_name(&ewmh, id, title.size(), title.constData());
        if (pid)
            xcb_ewmh_set_wm_pid(&ewmh, id, *pid);
        // WM_CLASS holds two null-terminated strings, the instance and the class, so it is written
        // with an explicit length.
        if (!wmClass.isEmpty())
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                wmClass.size(), wmClass.constData());
        xcb_ewmh_set_wm_desktop(&ewmh, id, desktop);
        return id;
    }

    std::unique_ptr<PrivateDisplay> xvfb;
    QByteArray display;
    int screenNumber = 0;
    xcb_connection_t *connection = nullptr;
    xcb_ewmh_connection_t ewmh {};
    bool ewmhReady = false;
    xcb_window_t root = 0;
};

TEST_F(XcbWindowList, ListsTheVisibleClientWindowsFrontFirstWithTheirOwners)
{
    const uint32_t ownPid = uint32_t(QCoreApplication::applicationPid());
    // The literals contain nulls, so their full lengths are given: 11 + 1 + 11 + 1 = 24 here and
    // 28 for the next. Without them the text would end at the first null and lose the class.
    const xcb_window_t back = window("Inbox — Mail", std::nullopt, QByteArray("thunderbird\0Thunderbird\0", 24));
    const xcb_window_t meet = window("Standup - Google Meet", ownPid, QByteArray("google-chrome\0Google-chrome\0", 28));
    const xcb_window_t elsewhere = window("On another desktop", ownPid, {}, 1);
    const xcb_window_t minimised = window("Minimised", ownPid, {});
    xcb_atom_t hidden = ewmh._NET_WM_STATE_HIDDEN;
    xcb_ewmh_set_wm_state(&ewmh, minimised, 1, &hidden);
    // EWMH orders this list from bottom to top, so the expected result runs the other way, without
    // the window on desktop 1 and the hidden one.
    xcb_window_t stacking[] = { back, elsewhere, minimised, meet }; // bottom first
    xcb_ewmh_set_client_list_stacking(&ewmh, screenNumber, 4, stacking);
    xcb_ewmh_set_current_desktop(&ewmh, screenNumber, 0);
    // XCB buffers requests, and the provider uses another connection, so it would not see the
    // windows until they are sent.
    xcb_flush(connection);

    const auto provider = XcbWindowListProvider::connect(display);
    ASSERT_TRUE(provider);
    const QList<VisibleWindow> windows = runAsync(provider->visibleWindows(TaskContext()));
    const QString ownBinary = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // The first window has a pid, so its owner's name is the binary of that process, here the test
    // itself, and not the "google-chrome" of its WM_CLASS. The second has none and falls back to
    // the instance name.
    const QList<VisibleWindow> expected = {
        { u"Standup - Google Meet"_s, WindowOwner { ownBinary, u"Google-chrome"_s } },
        { u"Inbox — Mail"_s, WindowOwner { u"thunderbird"_s, u"Thunderbird"_s } },
    };
    EXPECT_EQ(windows, expected);
    EXPECT_EQ(provider->ownApplicationIdentifier(), ownBinary);
}

TEST_F(XcbWindowList, AWindowManagerWithoutAListIsAnErrorAndNoDisplayNoProvider)
{
    const auto provider = XcbWindowListProvider::connect(display);
    ASSERT_TRUE(provider);
    // No window list was published in this test. Connecting still works, and the error comes only
    // when the windows are read.
    EXPECT_THROW(runAsync(provider->visibleWindows(TaskContext())), Error);
    EXPECT_EQ(XcbWindowListProvider::connect(":4711"), nullptr);
}

} // namespace

} // namespace VELMORA_UNITY_ID
