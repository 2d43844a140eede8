#include "Platform/Audio/PulseConnection.h"
#include "PulseTestSupport.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

// The null sink `name` or its monitor, whichever of the two lists came back first: the server makes
// the monitor before the sink, and a query of the sources sent for an earlier event may come back
// after both while the sinks' answer is still on its way.
bool hasSinkOrItsMonitor(const SoundServerState &state, const QString &name)
{
    for (const auto &sink : state.sinks)
        if (sink.name == name)
            return true;
    for (const auto &source : state.sources)
        if (source.name == name + u".monitor"_s)
            return true;
    return false;
}

// A recording stream changes its source's state (running, then idle), which no device list holds.
// Heard as a device change, it made the setup checks probe the microphone again, whose probe
// stream changed the source's state again: the idle app opened the microphone hundreds of times
// a second.
TEST(PulseConnectionChanges, aStreamOnTheDefaultSourceIsNoDeviceChangeButANewSinkIs)
{
    QString why;
    const auto connection = testServer(&why);
    if (!connection) {
        if (pulseRequired())
            FAIL() << why.toStdString();
        GTEST_SKIP() << why.toStdString();
    }
    const QString added = u"changes_probe_sink"_s;
    // Heard on the sound server's thread, which may still be telling one after the listener is gone.
    struct Heard
    {
        std::atomic<int> withoutTheNewSink = 0;
        std::atomic<int> withTheNewSink = 0;
    };
    const auto heard = std::make_shared<Heard>();
    const std::weak_ptr<PulseConnection> weak = connection;
    const int listener = connection->addListener([heard, weak, added](PulseConnection::Change change) {
        const auto server = weak.lock();
        if (!server || change != PulseConnection::Change::devices)
            return;
        (hasSinkOrItsMonitor(server->state(), added) ? heard->withTheNewSink : heard->withoutTheNewSink)++;
    });

    QProcess recording;
    recording.start(u"pacat"_s, { u"--record"_s, u"--device=mic_sink.monitor"_s, u"--latency-msec=10"_s });
    ASSERT_TRUE(recording.waitForStarted(5000)) << recording.errorString().toStdString();
    // Samples arriving: the stream runs, and its source has left the idle state.
    EXPECT_TRUE(waitUntil([&] { return recording.bytesAvailable() > 0; }, std::chrono::seconds(10)));
    recording.kill();
    recording.waitForFinished(5000);

    // The server tells its events in order: once the new sink is heard, so was everything the
    // stream changed before it.
    QProcess load;
    load.start(u"pactl"_s, { u"load-module"_s, u"module-null-sink"_s, u"sink_name="_s + added });
    ASSERT_TRUE(load.waitForFinished(10000));
    const QString module = QString::fromUtf8(load.readAllStandardOutput()).trimmed();
    ASSERT_FALSE(module.isEmpty()) << load.readAllStandardError().toStdString();
    EXPECT_TRUE(waitUntil([&] { return heard->withTheNewSink > 0; }, std::chrono::seconds(10)));
    connection->removeListener(listener);
    EXPECT_TRUE(pulseTool(u"pactl"_s, { u"unload-module"_s, module }));

    EXPECT_EQ(heard->withoutTheNewSink, 0) << "the stream's state changes were heard as device changes";
    EXPECT_GE(heard->withTheNewSink, 1);
}

} // namespace VELMORA_UNITY_ID
