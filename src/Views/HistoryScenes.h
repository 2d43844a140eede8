#pragma once

#include <QWidget>

#include <memory>

namespace velmora::HistoryScenes {

// The home screen's side column over made-up saved calls: idle, during a live call with its
// suggested past calls, with a saved call opened (the way out of it on top), with a call still
// waiting for its words, and with no saved call yet.
std::unique_ptr<QWidget> idle();
std::unique_ptr<QWidget> live();
std::unique_ptr<QWidget> restored();
std::unique_ptr<QWidget> awaitingWords();
std::unique_ptr<QWidget> empty();
// The import sheet with three files queued (one of them dropped twice).
std::unique_ptr<QWidget> importSheet();
// The sheet's review (meetings merging and imported before, 203 conversations, 42 skipped files),
// a running import, and the done step with a failure and the undo.
std::unique_ptr<QWidget> importReview();
std::unique_ptr<QWidget> importRunning();
std::unique_ptr<QWidget> importDone();

} // namespace velmora::HistoryScenes
