#pragma once

#include <QWidget>

#include <memory>

namespace velmora::BlindSpotCardScenes {

// Made-up blind-spot cards of a live call: an open question with its quote and detail, a covered
// risk, a missing-information card citing connected-app sources, and a testable hunch.
std::unique_ptr<QWidget> suggestionCards();
// The rhetoric and facilitation notes.
std::unique_ptr<QWidget> noteCards();
// The pane's status lines: off, paused, listening, an empty scan, and a failure asking to sign in.
std::unique_ptr<QWidget> statusLines();

} // namespace velmora::BlindSpotCardScenes
