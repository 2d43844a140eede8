#pragma once

#include <QWidget>

#include <memory>

namespace velmora::HistoryScenes {

// The home screen's side column over made-up saved calls: idle, during a live call with its
// suggested past calls, with a saved call opened (the way out of it on top), and with no saved
// call yet.
std::unique_ptr<QWidget> idle();
std::unique_ptr<QWidget> live();
std::unique_ptr<QWidget> restored();
std::unique_ptr<QWidget> empty();
// The import sheet with three files queued (one of them dropped twice).
std::unique_ptr<QWidget> importSheet();

} // namespace velmora::HistoryScenes
