#pragma once

namespace velmora {

// Where the current recording came from, for analytics and the saved call: a practice recording
// is the short test recording the home screen offers.
enum class RecordingOrigin {
    ordinary,
    practice,
};

} // namespace velmora
