#pragma once

#include <QWidget>

#include <memory>

namespace velmora::ContextPanelScenes {

// The call context panel over a call with files, a folder, notes and saved sets; its "Add" menu
// with connected apps and its "Sets" menu drawn open under their buttons; and the two
// conversation pickers: a chat export's three conversations, and the chat archive listed.
std::unique_ptr<QWidget> panel();
std::unique_ptr<QWidget> addMenu();
std::unique_ptr<QWidget> setsMenu();
std::unique_ptr<QWidget> conversationPicker();
std::unique_ptr<QWidget> chatArchivePicker();

} // namespace velmora::ContextPanelScenes
