/*
 * Creates the example pane that belongs to a demo, as a child of the given widget and fed from the
 * shared session.
 */
#include "Views/Onboarding/SampleCopilotDemos.h"
#include "Views/Onboarding/SampleMeetingDemos.h"
#include "Views/Onboarding/TourDemoLayer.h"

namespace velmora {

QWidget *makeTourDemoPane(AppTour::Demo demo, ExampleSession &example, QWidget *parent)
{
    // There is no default case, so a compiler that warns about unhandled enumerators points here
    // when a demo is added. TourDemoLayer::rebuild() accepts the null returned below.
    switch (demo) {
    case AppTour::Demo::transcriptReplay:
        return new SampleTranscriptDemo(example, parent);
    case AppTour::Demo::notes:
        return new SampleNotesDemo(example, parent);
    case AppTour::Demo::summary:
        return new SampleSummaryDemo(example, parent);
    case AppTour::Demo::blindSpots:
        return new SampleBlindSpotsDemo(example, false, parent);
    case AppTour::Demo::chat:
        return new SampleChatDemo(example, false, parent);
    case AppTour::Demo::pastCalls:
        return new SamplePastCallDemo(example, parent);
    case AppTour::Demo::decision:
        return new SampleDecisionDemo(example, parent);
    }
    return nullptr;
}

} // namespace velmora
