#pragma once

#include <QWidget>

#include <memory>

namespace velmora::WalkthroughScenes {

// The walkthrough sheet's content on its first, second and last step.
std::unique_ptr<QWidget> transcriptStep();
std::unique_ptr<QWidget> copilotStep();
std::unique_ptr<QWidget> notesStep();
std::unique_ptr<QWidget> appsStep();

} // namespace velmora::WalkthroughScenes
