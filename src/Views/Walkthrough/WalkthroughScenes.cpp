/*
 * Builds ready-made views of walkthrough steps 0 to 3: each function hands the caller an unshown
 * view it owns, with animation off, an empty finish callback and a size of 960 by 620.
 */
#include "Views/Walkthrough/WalkthroughScenes.h"

#include "Views/Walkthrough/WalkthroughView.h"

namespace velmora::WalkthroughScenes {

namespace {

std::unique_ptr<QWidget> onStep(int index)
{
    auto view = std::make_unique<WalkthroughView>([] {});
    view->setAnimated(false);
    view->showStep(index);
    view->resize(960, 620);
    return view;
}

} // namespace

std::unique_ptr<QWidget> transcriptStep()
{
    return onStep(0);
}

std::unique_ptr<QWidget> copilotStep()
{
    return onStep(1);
}

std::unique_ptr<QWidget> notesStep()
{
    return onStep(2);
}

std::unique_ptr<QWidget> appsStep()
{
    return onStep(3);
}

} // namespace velmora::WalkthroughScenes
