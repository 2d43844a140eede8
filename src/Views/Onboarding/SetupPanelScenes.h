#pragma once

#include <QWidget>

#include <memory>

namespace velmora::SetupPanelScenes {

// The recording setup panel before a first call: the checklist with the microphone granted and
// the other side's audio still missing, and the one-line status once everything is in place.
std::unique_ptr<QWidget> expanded();
std::unique_ptr<QWidget> collapsed();
// The checklist while the speech model's first download runs: coming down with the time left,
// its file checked whole, then converted for this computer.
std::unique_ptr<QWidget> downloading();
std::unique_ptr<QWidget> checking();
std::unique_ptr<QWidget> converting();
// The one-line status of a set-up panel while the download comes down.
std::unique_ptr<QWidget> collapsedDownloading();

} // namespace velmora::SetupPanelScenes
