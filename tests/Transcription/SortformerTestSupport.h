#pragma once

#include "Transcription/RussianSortformerRuntime.h"

#include <functional>
#include <optional>
#include <vector>

namespace velmora::test {

// The diarizer error `call` fails with; none when it returns.
inline std::optional<RussianSortformerBackendError::Kind> sortformerFailure(const std::function<void()> &call)
{
    try {
        call();
    } catch (const RussianSortformerBackendError &error) {
        return error.kind();
    }
    return std::nullopt;
}

// A filter bank whose bands all average the power spectrum: finite features for any audio.
inline std::vector<float> flatMelBank()
{
    return std::vector<float>(128 * 257, 1.0f / 257);
}

} // namespace velmora::test
