/*
 * Checks how the state of the sound server is turned into a short name for the output, a text with
 * its mute and volume, and a decision on whether voice processing is worthwhile. The first two
 * tests pass hand-built states to AudioRoute, so they need no server. The last one calls it
 * without a state and changes a real sink through pactl, which shows that the live state follows
 * the server.
 */
#include "Audio/AudioRoute.h"
#include "Platform/Audio/SoundServerState.h"
#include "PulseTestSupport.h"

#include <pulse/def.h>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;

namespace {

// Takes both devices by value and renames the copies, so that the default names match the one sink
// and the one source in the lists. Without that match the default devices could not be found by
// name.
SoundServerState route(SoundServerSink sink, SoundServerSource source = {})
{
    SoundServerState state;
    state.connected = true;
    sink.name = QStringLiteral("out");
    source.name = QStringLiteral("in");
    state.defaultSinkName = sink.name;
    state.defaultSourceName = source.name;
    state.sinks = { sink };
    state.sources = { source };
    return state;
}

// Leaves mute and volume at their defaults, since the cases built from it differ only in bus,
// driver and port.
SoundServerSink sinkWith(const char *bus, const char *driver, const char *portName, int portType)
{
    SoundServerSink sink;
    sink.bus = QString::fromLatin1(bus);
    sink.driver = QString::fromLatin1(driver);
    sink.activePortName = QString::fromLatin1(portName);
    sink.activePortType = portType;
    return sink;
}

} // namespace

TEST(AudioRoute, describesTheOutputAndDecidesOnVoiceProcessing)
{
    const SoundServerSource builtInMic { 0, {}, false, true, QStringLiteral("pci"), QStringLiteral("alsa") };
    struct Case
    {
        const char *name;
        SoundServerSink sink;
        SoundServerSource source;
        const char *description;
        bool worthwhile;
    } cases[] = {
        { "speakers", sinkWith("pci", "module-alsa-card.c", "analog-output-speaker", PA_DEVICE_PORT_TYPE_SPEAKER),
            builtInMic, "builtin-speakers", true },
        { "headphone jack",
            sinkWith("pci", "module-alsa-card.c", "analog-output-headphones", PA_DEVICE_PORT_TYPE_HEADPHONES),
            builtInMic, "builtin-headphones", false },
        { "bluetooth", sinkWith("bluetooth", "module-bluez5-device.c", "headset-output", 0), builtInMic, "bluetooth",
            false },
        { "airplay", sinkWith("", "module-raop-sink.c", "", 0), builtInMic, "airplay", false },
        { "hdmi", sinkWith("pci", "module-alsa-card.c", "hdmi-output-0", PA_DEVICE_PORT_TYPE_HDMI), builtInMic, "hdmi",
            true },
        { "usb", sinkWith("usb", "module-alsa-card.c", "analog-output", 0), builtInMic, "usb", true },
        { "virtual output", sinkWith("", "module-null-sink.c", "", 0), builtInMic, "other", true },
        { "monitor as input",
            sinkWith("pci", "module-alsa-card.c", "analog-output-speaker", PA_DEVICE_PORT_TYPE_SPEAKER),
            SoundServerSource { 0, {}, true, false, {}, {} }, "builtin-speakers", false },
    };
    for (const auto &c : cases) {
        const auto state = route(c.sink, c.source);
        EXPECT_EQ(AudioRoute::describeOutput(state), QString::fromLatin1(c.description)) << c.name;
        EXPECT_EQ(AudioRoute::voiceProcessingWorthwhile(state), c.worthwhile) << c.name;
    }
    // A default state has no connection and no devices, so each function has to give its fallback
    // answer.
    SoundServerState none;
    EXPECT_EQ(AudioRoute::describeOutput(none), QStringLiteral("unknown"));
    EXPECT_EQ(AudioRoute::describeOutputLevel(none), QStringLiteral("output=unknown"));
    EXPECT_TRUE(AudioRoute::voiceProcessingWorthwhile(none)) << "an unknown route counts as worthwhile";
}

TEST(AudioRoute, describesTheOutputLevel)
{
    auto sink = sinkWith("pci", "module-alsa-card.c", "analog-output-speaker", PA_DEVICE_PORT_TYPE_SPEAKER);
    sink.muted = true;
    sink.volume = 0.3;
    EXPECT_EQ(
        AudioRoute::describeOutputLevel(route(sink)), QStringLiteral("output=builtin-speakers muted=yes volume=0.30"));
    // Mute and volume are optional. An absent value must appear as a question mark and not as "no"
    // or 0.00, which would claim a known state.
    sink.muted.reset();
    sink.volume.reset();
    EXPECT_EQ(AudioRoute::describeOutputLevel(route(sink)), QStringLiteral("output=builtin-speakers muted=? volume=?"));
}

TEST(AudioRoute, followsMuteAndVolumeChangesOnTheServer)
{
    VELMORA_REQUIRE_PULSE(connection);
    ASSERT_TRUE(
        pulseTool(QStringLiteral("pactl"), { QStringLiteral("set-sink-mute"), kOutputSink, QStringLiteral("1") }));
    ASSERT_TRUE(
        pulseTool(QStringLiteral("pactl"), { QStringLiteral("set-sink-volume"), kOutputSink, QStringLiteral("30%") }));
    const QString expected = QStringLiteral("output=other muted=yes volume=0.30");
    // The change reaches this process some time after pactl returns, so the text is polled and not
    // read once.
    const bool changed = waitUntil([&]() { return AudioRoute::describeOutputLevel() == expected; });
    EXPECT_TRUE(changed) << qPrintable(AudioRoute::describeOutputLevel());
    // Puts the shared sink back to unmuted and full volume, because it outlives this test. The
    // check above is an EXPECT, so these calls run even after a mismatch.
    pulseTool(QStringLiteral("pactl"), { QStringLiteral("set-sink-mute"), kOutputSink, QStringLiteral("0") });
    pulseTool(QStringLiteral("pactl"), { QStringLiteral("set-sink-volume"), kOutputSink, QStringLiteral("100%") });
    EXPECT_TRUE(waitUntil(
        [&]() { return AudioRoute::describeOutputLevel() == QStringLiteral("output=other muted=no volume=1.00"); }));
}

} // namespace VELMORA_UNITY_ID
