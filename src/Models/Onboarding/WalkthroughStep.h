#pragma once

#include <QList>

namespace velmora {

// One panel the panel walkthrough explains, in the order it shows them.
enum class WalkthroughStep {
    transcript,
    assistant,
    notes,
    apps,
};

namespace WalkthroughSteps {
// Every step, in walkthrough order.
const QList<WalkthroughStep> &all();
} // namespace WalkthroughSteps

} // namespace velmora
