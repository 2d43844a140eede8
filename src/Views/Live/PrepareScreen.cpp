#include "Views/Live/PrepareScreen.h"

#include "Models/AppNavigation.h"
#include "Presentation/NavigationFacade.h"
#include "Presentation/PaneHeaderText.h"
#include "Presentation/Presentation.h"
#include "Views/HomePanel.h"
#include "Views/Live/RailScreens.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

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
    // The side column: the way out of a saved call first, the saved calls last.
    auto *columns = new QHBoxLayout(body);
    columns->addStretch(1);
    auto *side = new QVBoxLayout;
    side->addWidget(new NewCallButton(presentation, body));
    side->addWidget(new HistorySection(presentation, body));
    side->addStretch(1);
    columns->addLayout(side);
    frameRailScreen(this, navigation, new ScreenHeader(navigation, heading->title, heading->subtitle), body);
}

PrepareScreen::~PrepareScreen() = default;

} // namespace velmora
