#pragma once

#include <QWidget>

#include <memory>

namespace velmora::CopilotChipScenes {

// The skill-pack, role and add-counterpart chips over a made-up call: as a call starts (auto
// theme, no role, nobody added), then pinned, with the user's own role and two counterparts.
std::unique_ptr<QWidget> chipRows();
// Each chip's menu open: the skill pack's with Socratic mode on, the role's with an own role, the
// add chip's with one position already added.
std::unique_ptr<QWidget> themeMenu();
std::unique_ptr<QWidget> roleMenu();
std::unique_ptr<QWidget> addMenu();
// The dialog that asks for a position the list does not hold.
std::unique_ptr<QWidget> customPositionDialog();

} // namespace velmora::CopilotChipScenes
