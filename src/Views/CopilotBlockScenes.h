#pragma once

#include <QWidget>

#include <memory>

namespace velmora::CopilotBlockScenes {

// The copilot block of a fresh call: the empty goal field and the automatic recording type.
std::unique_ptr<QWidget> fresh();
// Framed: a proposed goal, the chips (recording type detected, Socratic, full context) and both
// notes, at the pane's width and narrower, where the chips condense.
std::unique_ptr<QWidget> framed();
// The recording-type menu open under its chip, the detected kind selected automatically.
std::unique_ptr<QWidget> recordingMenu();
// The dialog that names a recording type of the user's own, with a draft typed.
std::unique_ptr<QWidget> customType();

} // namespace velmora::CopilotBlockScenes
