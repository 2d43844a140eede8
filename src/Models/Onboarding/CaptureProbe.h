#pragma once

#include <QString>

#include <optional>

namespace velmora {

// The verdict of the capture check and what it tells the user.
namespace CaptureProbe {

enum class Verdict {
    pass, // both tracks were heard
    micOnly,
    systemOnly,
    silent,
};

// How prominently a verdict is shown.
enum class Weight {
    good,
    needsPermission,
    noSignal,
};

// A block counts as signal at or above this level (0 ... 1 scale).
inline constexpr double kLevelThreshold = 0.06;
// The microphone counts as heard only with this many signal blocks: one loud click is not a voice.
inline constexpr int kMicSignalBuffers = 4;
// Raw RMS to meter level.
inline constexpr float kLevelScale = 6.5f;

// Raw RMS × 6.5 in single precision, limited to 1; negative or not a number gives 0.
double level(float rawRMS);

// The verdict from the run's peaks and the microphone's count of signal blocks.
Verdict verdict(double micPeak, int micSignalBuffers, double systemPeak);

// The sentence for the user; none without a verdict.
std::optional<QString> diagnosis(std::optional<Verdict> verdict, bool micGranted, bool screenRecordingGranted);
std::optional<Weight> weight(std::optional<Verdict> verdict, bool micGranted, bool screenRecordingGranted);

} // namespace CaptureProbe

} // namespace velmora
