#pragma once

#include <QWidget>

#include <memory>

namespace velmora::TourScenes {

// The tour over the main window of a made-up idle call, at the start controls, at the transcript
// with its example replay, and at the copilot's ridav uzivu.
std::unique_ptr<QWidget> startStop();
std::unique_ptr<QWidget> transcriptStop();
std::unique_ptr<QWidget> blindSpotsStop();
// The chat and past-calls stops, their examples under the copilot's tab strip, and the last stop
// this build's window has (its count says how many stops the build's anchors give).
std::unique_ptr<QWidget> chatStop();
std::unique_ptr<QWidget> pastCallsStop();
std::unique_ptr<QWidget> lastStop();

} // namespace velmora::TourScenes
