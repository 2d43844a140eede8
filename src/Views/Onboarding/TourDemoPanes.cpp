#include "Views/Onboarding/TourDemoLayer.h"

namespace velmora {

QWidget *makeTourDemoPane(AppTour::Demo, ExampleSession &, QWidget *)
{
    return nullptr;
}

} // namespace velmora
