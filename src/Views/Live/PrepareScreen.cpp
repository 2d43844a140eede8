#include "Views/Live/PrepareScreen.h"

#include "Models/AppNavigation.h"
#include "Presentation/NavigationFacade.h"
#include "Presentation/PaneHeaderText.h"
#include "Presentation/Presentation.h"
#include "Views/Live/RailScreens.h"

using namespace Qt::StringLiterals;

namespace velmora {

PrepareScreen::PrepareScreen(Presentation &presentation, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"screen.home"_s);
    NavigationFacade &navigation = presentation.navigation();
    const std::optional<ScreenHeaderText::Heading> heading = ScreenHeaderText::heading(AppScreen::prepare);
    auto *body = new QWidget;
    body->setObjectName(u"home.body"_s);
    frameRailScreen(this, navigation, new ScreenHeader(navigation, heading->title, heading->subtitle), body);
}

PrepareScreen::~PrepareScreen() = default;

} // namespace velmora
