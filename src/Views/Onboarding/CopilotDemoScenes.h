#pragma once

#include <QWidget>

#include <memory>

namespace velmora::CopilotDemoScenes {

// The tour's example copilot panes on their own, at the copilot column's width: the blind spots
// and the chat both as they start and at rest, a past call, and the decision row.
std::unique_ptr<QWidget> blindSpotsScanning();
std::unique_ptr<QWidget> blindSpotsAtRest();
std::unique_ptr<QWidget> chatReading();
std::unique_ptr<QWidget> chatAtRest();
std::unique_ptr<QWidget> pastCall();
std::unique_ptr<QWidget> decision();

} // namespace velmora::CopilotDemoScenes
