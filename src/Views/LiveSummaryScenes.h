#pragma once

#include <QWidget>

#include <memory>

namespace velmora::LiveSummaryScenes {

// The Live Summary tab of a made-up call: a full briefing with its recap of four topics; a failed
// refresh above the earlier briefing after another lens was picked; a quiet check under it; the
// first check running; waiting for speech; Live Summary switched off; and a build without a backend.
std::unique_ptr<QWidget> briefing();
std::unique_ptr<QWidget> failure();
std::unique_ptr<QWidget> quiet();
std::unique_ptr<QWidget> firstRefresh();
std::unique_ptr<QWidget> empty();
std::unique_ptr<QWidget> off();
std::unique_ptr<QWidget> noBackend();

} // namespace velmora::LiveSummaryScenes
