#pragma once

#include <QWidget>

#include <memory>

namespace velmora::SetupPanelScenes {

// The recording setup panel before a first call: the checklist with the microphone granted and
// the other side's audio still missing, and the one-line status once everything is in place.
std::unique_ptr<QWidget> expanded();
std::unique_ptr<QWidget> collapsed();

} // namespace velmora::SetupPanelScenes
