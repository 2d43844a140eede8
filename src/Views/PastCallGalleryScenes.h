#pragma once

#include <QWidget>

#include <memory>

namespace velmora {

// Screenshot scenes of the past-call outcome and of the home screen's account bar.
std::unique_ptr<QWidget> pastCallOutcomeScene();
std::unique_ptr<QWidget> homeFooterScene();

} // namespace velmora
