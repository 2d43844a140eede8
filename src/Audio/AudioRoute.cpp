/*
 * Sorts the default sink and source of a sound-server state into transports, then derives from
 * these the voice-processing choice and the log words. The functions with a state argument work on
 * that state alone; those without one fetch the current state once and pass it on, so one answer
 * never mixes two states.
 */
#include "AudioRoute.h"

#include "Platform/Audio/PulseConnection.h"
#include "Platform/Audio/SoundServerState.h"

#include <pulse/def.h>

using namespace Qt::StringLiterals;

namespace velmora::AudioRoute {

namespace {
bool contains(const QString &text, QStringView word)
{
    return text.contains(word, Qt::CaseInsensitive);
}

SoundServerState currentState()
{
    // Without a connection the callers get a default-constructed state.
    if (auto connection = PulseConnection::current())
        return connection->state();
    return {};
}
} // namespace

// The first match wins, so the order matters: network, Bluetooth and HDMI signs are tested before
// the bus, which may say no more than where the sound card sits.
Transport outputTransport(const SoundServerState &state)
{
    const SoundServerSink *sink = state.defaultSink();
    if (!state.connected || !sink)
        return Transport::unknown;
    if (contains(sink->driver, u"raop") || sink->api == u"raop"_s)
        return Transport::airplay;
    // One sign out of four is enough, as the bus, the API, the driver and the port type may not
    // all be filled in.
    if (sink->bus == u"bluetooth"_s || contains(sink->api, u"bluez") || contains(sink->driver, u"bluez")
        || sink->activePortType == PA_DEVICE_PORT_TYPE_BLUETOOTH)
        return Transport::bluetooth;
    // Must precede the PCI test, or an HDMI port on a PCI sound card would count as built-in.
    // DisplayPort is told apart by the port's description.
    if (sink->activePortType == PA_DEVICE_PORT_TYPE_HDMI || contains(sink->activePortName, u"hdmi")) {
        return contains(sink->activePortDescription, u"displayport") ? Transport::displayPort : Transport::hdmi;
    }
    if (sink->bus == u"usb"_s || sink->activePortType == PA_DEVICE_PORT_TYPE_USB)
        return Transport::usb;
    if (contains(sink->driver, u"combine"))
        return Transport::aggregate;
    if (sink->bus == u"pci"_s || sink->formFactor == u"internal"_s)
        return Transport::builtIn;
    return Transport::other;
}

Transport inputTransport(const SoundServerState &state)
{
    const SoundServerSource *source = state.defaultSource();
    if (!state.connected || !source)
        return Transport::unknown;
    // A monitor hears what is played, not the room: like an aggregate device, no voice processing.
    if (source->isMonitor)
        return Transport::aggregate;
    if (source->bus == u"bluetooth"_s || contains(source->api, u"bluez"))
        return Transport::bluetooth;
    if (source->bus == u"usb"_s)
        return Transport::usb;
    if (source->bus == u"pci"_s)
        return Transport::builtIn;
    // Unlike an output, an unrecognised input is unknown, not other.
    return Transport::unknown;
}

bool isBuiltInHeadphoneJack(const SoundServerState &state)
{
    const SoundServerSink *sink = state.defaultSink();
    // The built-in test also rules out a lost connection, and keeps USB or Bluetooth headphones
    // from counting as a jack.
    if (!sink || outputTransport(state) != Transport::builtIn)
        return false;
    return sink->activePortType == PA_DEVICE_PORT_TYPE_HEADPHONES || contains(sink->activePortName, u"headphone");
}

bool voiceProcessingWorthwhile(const SoundServerState &state)
{
    // AirPlay, Bluetooth and the headphone jack settle the answer at once. Every other output, an
    // unknown one included, leaves it to the input.
    switch (outputTransport(state)) {
    case Transport::airplay:
    case Transport::bluetooth:
        return false;
    case Transport::builtIn:
        if (isBuiltInHeadphoneJack(state))
            return false;
        break;
    default:
        break;
    }
    return inputTransport(state) != Transport::aggregate;
}

QString describeOutput(const SoundServerState &state)
{
    switch (outputTransport(state)) {
    case Transport::unknown:
        return u"unknown"_s;
    case Transport::airplay:
        return u"airplay"_s;
    case Transport::bluetooth:
        return u"bluetooth"_s;
    case Transport::builtIn:
        return isBuiltInHeadphoneJack(state) ? u"builtin-headphones"_s : u"builtin-speakers"_s;
    case Transport::displayPort:
        return u"displayport"_s;
    case Transport::hdmi:
        return u"hdmi"_s;
    case Transport::usb:
        return u"usb"_s;
    // Aggregates have no word of their own and are logged as other.
    case Transport::aggregate:
    case Transport::other:
        break;
    }
    return u"other"_s;
}

QString describeOutputLevel(const SoundServerState &state)
{
    const SoundServerSink *sink = state.defaultSink();
    if (!state.connected || !sink)
        return u"output=unknown"_s;
    // Mute and volume are optional, and a missing value prints as a question mark, for example
    // "output=usb muted=? volume=0.45".
    const QString muted = sink->muted ? (*sink->muted ? u"yes"_s : u"no"_s) : u"?"_s;
    const QString volume = sink->volume ? QString::asprintf("%.2f", *sink->volume) : u"?"_s;
    return u"output="_s + describeOutput(state) + u" muted="_s + muted + u" volume="_s + volume;
}

bool voiceProcessingWorthwhile()
{
    return voiceProcessingWorthwhile(currentState());
}

QString describeOutput()
{
    return describeOutput(currentState());
}

QString describeOutputLevel()
{
    return describeOutputLevel(currentState());
}

} // namespace velmora::AudioRoute
