#include "Views/Onboarding/SampleMeetingDemos.h"
#include "Views/Onboarding/TourDemoLayer.h"

namespace velmora {

QWidget *makeTourDemoPane(AppTour::Demo demo, ExampleSession &example, QWidget *parent)
{
    switch (demo) {
    case AppTour::Demo::transcriptReplay:
        return new SampleTranscriptDemo(example, parent);
    case AppTour::Demo::notes:
        return new SampleNotesDemo(example, parent);
    case AppTour::Demo::summary:
        return new SampleSummaryDemo(example, parent);
    case AppTour::Demo::blindSpots:
    case AppTour::Demo::chat:
    case AppTour::Demo::pastCalls:
    case AppTour::Demo::decision:
        return nullptr;
    }
    return nullptr;
}

} // namespace velmora
