#include "Models/Onboarding/WalkthroughStep.h"

namespace velmora::WalkthroughSteps {

const QList<WalkthroughStep> &all()
{
    static const QList<WalkthroughStep> steps {
        WalkthroughStep::transcript,
        WalkthroughStep::assistant,
        WalkthroughStep::notes,
        WalkthroughStep::apps,
    };
    return steps;
}

} // namespace velmora::WalkthroughSteps
