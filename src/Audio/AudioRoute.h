#pragma once

#include <QString>

namespace velmora {

struct SoundServerState;

// The current output and input devices as the sound server reports them: whether voice
// processing is worthwhile, and the route in words for log lines and diagnostics. The forms
// without a state read the process's sound-server connection (no round trip; any thread).
namespace AudioRoute {

enum class Transport { unknown, airplay, bluetooth, builtIn, displayPort, hdmi, usb, aggregate, other };

Transport outputTransport(const SoundServerState &state);
Transport inputTransport(const SoundServerState &state);
bool isBuiltInHeadphoneJack(const SoundServerState &state);

bool voiceProcessingWorthwhile(const SoundServerState &state);
QString describeOutput(const SoundServerState &state);
QString describeOutputLevel(const SoundServerState &state);

bool voiceProcessingWorthwhile();
QString describeOutput();
QString describeOutputLevel();

} // namespace AudioRoute

} // namespace velmora
