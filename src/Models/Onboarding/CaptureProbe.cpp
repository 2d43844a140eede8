/*
 * Turns measured sound levels into a verdict, and the verdict into a sentence and a weight.
 * level() maps a raw RMS to the 0 to 1 scale of kLevelThreshold, and verdict() compares peaks with
 * that threshold. diagnosis() and weight() then combine the verdict with the two permission flags.
 * Both branch on the same cases, so a change to one usually needs its match in the other.
 */
#include "CaptureProbe.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::CaptureProbe {

double level(float rawRMS)
{
    // A raw RMS of 0.01 becomes 0.065, just over kLevelThreshold; from about 0.154 up the level
    // stays at 1.
    const float scaled = rawRMS * kLevelScale;
    // NaN fails both comparisons and lands on 0.
    return scaled >= 0.0f ? double(std::min(scaled, 1.0f)) : 0.0;
}

Verdict verdict(double micPeak, int micSignalBuffers, double systemPeak)
{
    // A peak of 0.5 with 3 signal blocks is not heard, with 4 it is; the system side needs its
    // peak alone.
    const bool micHeard = micPeak >= kLevelThreshold && micSignalBuffers >= kMicSignalBuffers;
    const bool systemHeard = systemPeak >= kLevelThreshold;
    if (micHeard && systemHeard)
        return Verdict::pass;
    if (micHeard)
        return Verdict::micOnly;
    if (systemHeard)
        return Verdict::systemOnly;
    return Verdict::silent;
}

std::optional<QString> diagnosis(std::optional<Verdict> verdict, bool micGranted, bool screenRecordingGranted)
{
    if (!verdict)
        return std::nullopt;
    // For a one-sided verdict the flag of the quiet source picks the sentence: micOnly looks at
    // screenRecordingGranted alone.
    switch (*verdict) {
    case Verdict::pass:
        return u"Both sources heard"_s;
    case Verdict::micOnly:
        return screenRecordingGranted
            ? u"Nothing was playing — expected if you are not in a call. Play any audio and run again."_s
            : u"System audio needs Screen Recording — grant it above, then run the test again"_s;
    case Verdict::systemOnly:
        return micGranted ? u"Nothing was said — say something out loud and run again."_s
                          : u"Your voice needs Microphone access — grant it above, then run the test again"_s;
    case Verdict::silent:
        if (micGranted && screenRecordingGranted)
            return u"Nothing heard — say something out loud AND play any audio, then run again."_s;
        if (screenRecordingGranted)
            return u"Your voice needs Microphone access — grant it above; play any audio to test system sound"_s;
        if (micGranted)
            return u"System audio needs Screen Recording — grant it above; say something to test your mic"_s;
        return u"Neither permission is granted yet — enable both above, then run the test again"_s;
    }
    return std::nullopt;
}

std::optional<Weight> weight(std::optional<Verdict> verdict, bool micGranted, bool screenRecordingGranted)
{
    if (!verdict)
        return std::nullopt;
    switch (*verdict) {
    case Verdict::pass:
        return Weight::good;
    case Verdict::micOnly:
        return screenRecordingGranted ? Weight::noSignal : Weight::needsPermission;
    case Verdict::systemOnly:
        return micGranted ? Weight::noSignal : Weight::needsPermission;
    case Verdict::silent:
        // One missing permission is enough for needsPermission, so silence is noSignal only when
        // both are granted.
        return micGranted && screenRecordingGranted ? Weight::noSignal : Weight::needsPermission;
    }
    return std::nullopt;
}

} // namespace velmora::CaptureProbe
