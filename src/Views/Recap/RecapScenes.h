#pragma once

#include <QWidget>

#include <memory>

namespace velmora::RecapScenes {

// The recap of a made-up summary call: decisions, summary and commitments, two apps to send
// them to, and the whole-file pass read.
std::unique_ptr<QWidget> summaryCall();
// The recap of a call with no artefact yet and no connected app.
std::unique_ptr<QWidget> nothingToRecap();

} // namespace velmora::RecapScenes
