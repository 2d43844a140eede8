#pragma once

#include <QWidget>

#include <memory>

namespace velmora::TourScenes {

// The tour over the main window of a made-up idle call, at the start controls, at the transcript
// with its example replay, and at the copilot's ridav uzivu.
std::unique_ptr<QWidget> startStop();
std::unique_ptr<QWidget> transcriptStop();
std::unique_ptr<QWidget> blindSpotsStop();

} // namespace velmora::TourScenes
