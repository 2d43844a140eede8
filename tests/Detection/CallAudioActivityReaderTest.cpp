// From sound-server streams to app activity, and the /proc reader behind the attribution.
#include "Detection/CallAudioActivityReader.h"
#include "Detection/CallAppIdentities.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Builds sound-server streams by hand and checks how they turn into app activity: they are grouped
// by process, the process gets a name, and the name is mapped to the bundle identifier the
// detector's tables use. The process lookup is passed in, so this part needs no /proc. The
// ProcessList tests then cover the real lookup, first on the running test process and then on
// fixed cgroup and command line texts.
SoundServerStream stream(
    SoundServerStream::Direction direction, std::optional<qint64> pid, const QString &binary, bool corked = false)
{
    SoundServerStream s;
    s.direction = direction;
    s.processID = pid;
    s.processBinary = binary;
    s.corked = corked;
    return s;
}

TEST(CallAudioActivityReader, StreamsOfOneProcessMakeOneEntryNamedThroughTheAppTable)
{
    const QHash<qint64, ProcessList::RunningProcess> processes = {
        { 100, { 100, u"zoom"_s, std::nullopt } },
        { 200, { 200, u"chrome"_s, std::nullopt } },
        { 300, { 300, u"firefox"_s, u"org.mozilla.firefox"_s } },
        { 400, { 400, u"bwrap"_s, std::nullopt } },
    };
    const auto lookup = [&](qint64 pid) -> std::optional<ProcessList::RunningProcess> {
        const auto it = processes.constFind(pid);
        return it == processes.cend() ? std::nullopt : std::optional(*it);
    };
    // The process behind pid 400 is only the sandbox launcher and has no Flatpak ID. The ID on the
    // stream itself has to win over both bwrap and the stream's binary name.
    SoundServerStream sandboxed = stream(SoundServerStream::playback, 400, u"ignored"_s);
    sandboxed.flatpakID = u"com.slack.Slack"_s;
    const QList<SoundServerStream> streams = {
        stream(SoundServerStream::recording, 100, u"zoom"_s), stream(SoundServerStream::playback, 200, u"chrome"_s),
        stream(SoundServerStream::playback, 100, u"zoom"_s),
        stream(SoundServerStream::recording, 200, u"chrome"_s, true), // corked: not running
        stream(SoundServerStream::recording, 300, u"firefox-bin"_s), sandboxed,
        stream(SoundServerStream::playback, 42, u"brindove"_s), // this app
        stream(SoundServerStream::playback, 500, u"mystery-player"_s), // gone from /proc
        stream(SoundServerStream::playback, std::nullopt, QString()), // no identity at all
    };
    // Nine streams give five entries, in the order in which each process first appears. The two
    // streams of pid 100 merge into duplex although another lies between them; Chrome's corked
    // recording does not count; pid 42 is skipped as the app's own. Pid 500 falls back on the
    // stream's binary name, and the stream with neither pid nor name is dropped.
    const QList<CallAudioActivity> expected = {
        { u"us.zoom.xos"_s, true, true },
        { u"com.google.Chrome"_s, false, true },
        { u"org.mozilla.firefox"_s, true, false },
        { u"com.tinyspeck.slackmacgap"_s, false, true },
        { u"mystery-player"_s, false, true },
    };
    EXPECT_EQ(CallAudioActivityReader::activities(streams, 42, lookup), expected);
    EXPECT_TRUE(CallAudioActivityReader::activities({}, 42, lookup).isEmpty());
}

TEST(CallAppIdentities, LinuxIdentitiesMapToTheBundleIdentifiersOfTheDetectorTables)
{
    EXPECT_EQ(CallAppIdentities::bundleID(u"Zoom.desktop"_s), u"us.zoom.xos"_s);
    // Here .desktop is part of the application ID, unlike the file suffix in the line above, so
    // both forms have to be recognised.
    EXPECT_EQ(CallAppIdentities::bundleID(u"org.telegram.desktop"_s), u"com.tdesktop.Telegram"_s);
    EXPECT_EQ(CallAppIdentities::bundleID(u"FIREFOX-ESR"_s), u"org.mozilla.firefox"_s);
    EXPECT_EQ(CallAppIdentities::bundleID(u"com.spotify.Client"_s), u"com.spotify.client"_s);
    EXPECT_EQ(CallAppIdentities::bundleID(u"bash"_s), std::nullopt);
    // A list is searched for the first name the table knows, even behind an unknown one. If none
    // is known, the first name that is not empty is returned as it is, where the single-name form
    // gives nullopt.
    EXPECT_EQ(CallAppIdentities::bundleID(QStringList { u"bash"_s, u"vlc"_s }), u"org.videolan.vlc"_s);
    EXPECT_EQ(CallAppIdentities::bundleID(QStringList { QString(), u"bash"_s }), u"bash"_s);
}

TEST(ProcessList, ReadsThisTestProcessFromTheRealProc)
{
    const qint64 pid = QCoreApplication::applicationPid();
    const auto self = ProcessList::process(pid);
    ASSERT_TRUE(self.has_value());
    EXPECT_EQ(self->pid, pid);
    EXPECT_EQ(self->binaryName, QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    // Holds as long as the tests themselves run outside a Flatpak sandbox.
    EXPECT_EQ(self->flatpakID, std::nullopt);

    const QList<ProcessList::RunningProcess> all = ProcessList::running();
    EXPECT_TRUE(std::any_of(all.cbegin(), all.cend(), [&](const auto &p) { return p == *self; }));
    EXPECT_TRUE(std::is_sorted(all.cbegin(), all.cend(), [](const auto &a, const auto &b) { return a.pid < b.pid; }));
    EXPECT_EQ(ProcessList::process(-1), std::nullopt);
}

TEST(ProcessList, ParsesFlatpakScopesAndCommandLines)
{
    // The ID lies between the app-flatpak- prefix and the final dash with its number.
    EXPECT_EQ(
        ProcessList::flatpakIDFromCgroup(
            "0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-flatpak-org.mozilla.firefox-2781.scope\n"),
        u"org.mozilla.firefox"_s);
    EXPECT_EQ(ProcessList::flatpakIDFromCgroup("0::/user.slice/user-1000.slice/session-2.scope\n"), std::nullopt);
    EXPECT_EQ(ProcessList::flatpakIDFromCgroup(""), std::nullopt);
    // The length is given because the arguments are separated by NUL bytes, at which a plain
    // literal would end: 14 + 1 + 5 + 1 = 21.
    EXPECT_EQ(ProcessList::binaryNameFromCmdline(QByteArray("/opt/zoom/zoom\0--url\0", 21)), u"zoom"_s);
    // Without NUL bytes the name has to end at the first space instead.
    EXPECT_EQ(ProcessList::binaryNameFromCmdline("/usr/lib/chromium/chromium --type=renderer"), u"chromium"_s);
    EXPECT_EQ(ProcessList::binaryNameFromCmdline(""), QString());
}

} // namespace

} // namespace VELMORA_UNITY_ID
