#pragma once

#include <QWidget>

#include <memory>

namespace velmora::ContextSheetScenes {

// The link sheet for a Google Doc without Docs access (its note shown, a link typed), the same
// sheet for a Notion page, the save-set sheet with a name typed, and the panel's file chips and
// suggestion rows (one hovered, one with a long name cut in the middle).
std::unique_ptr<QWidget> linkSheetDoc();
std::unique_ptr<QWidget> linkSheetNotion();
std::unique_ptr<QWidget> saveSetSheet();
std::unique_ptr<QWidget> chipsAndSuggestions();

} // namespace velmora::ContextSheetScenes
