/*
 * Cuts the samples into consecutive windows and takes the RMS of each until enough of them are
 * loud; samples left over after the last full window are not measured.
 */
#include "VoiceActivity.h"

#include <algorithm>
#include <cmath>

namespace velmora::VoiceActivity {

float windowRMS(std::span<const qint16> samples)
{
    if (samples.empty())
        return 0;
    float sum = 0;
    for (qint16 sample : samples) {
        const float value = float(sample) * (1.0f / 32768.0f);
        sum += value * value;
    }
    return std::sqrt(sum / float(samples.size()));
}

bool isVoiced(std::span<const qint16> samples, float threshold)
{
    const auto count = qsizetype(samples.size());
    if (count < kWindowSamples)
        return count > 0;
    const qsizetype windows = count / kWindowSamples;
    // The product is cut down to a whole number: 50 windows give 2.5 and need 2, while 19 give
    // 0.95 and are raised to 1.
    const qsizetype required = std::max<qsizetype>(1, qsizetype(double(windows) * 0.05));
    qsizetype counted = 0;
    for (qsizetype w = 0; w < windows; ++w) {
        if (windowRMS(samples.subspan(size_t(w * kWindowSamples), size_t(kWindowSamples))) >= threshold) {
            if (++counted >= required)
                return true;
        }
    }
    return false;
}

} // namespace velmora::VoiceActivity
