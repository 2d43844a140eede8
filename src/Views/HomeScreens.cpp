/*
 * Builds three screen bodies from one helper, which gives a widget its object name and a frameless
 * scroll area around a padded column. The context and apps bodies are that widget themselves and
 * pass a line of text for the column. The home screen instead fills a separate child and passes it
 * to frameRailScreen with a header built from the prepare heading.
 */
#include "Views/HomeScreens.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Models/AppNavigation.h"
#include "Presentation/NavigationFacade.h"
#include "Presentation/PaneHeaderText.h"
#include "Presentation/Presentation.h"
#include "Views/Live/RailScreens.h"
#include "Views/ThemedWidgets.h"

#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// A body that scrolls on its own, holding for now at most one line about what it is for.
void fillScreenBody(QWidget *body, const QString &identifier, const QString &about)
{
    body->setObjectName(identifier);
    auto *outer = new QVBoxLayout(body);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(body);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the content follow the viewport's width, which is what the wrapping label below wraps
    // to.
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(Space::xxl, Space::xl, Space::xxl, Space::xl);
    // An empty text adds no label, so the column then holds just the stretch. Otherwise the
    // label's name derives from the body's, as in "context.body.about".
    if (!about.isEmpty()) {
        auto *line = new ThemedLabel(about, Typo::callout, Theme::inkSecondary, content);
        line->setObjectName(identifier + u".about"_s);
        line->setWordWrap(true);
        column->addWidget(line);
    }
    column->addStretch();
    // The scroll area takes ownership of the content here; the column is already installed, as
    // QScrollArea needs it to be for the content to show.
    scroll->setWidget(content);
    outer->addWidget(scroll);
}

} // namespace

ContextScreenBody::ContextScreenBody(std::optional<QString>, QWidget *parent)
    : QWidget(parent)
{
    fillScreenBody(this, u"context.body"_s, u"Files, folders and notes the copilot reads for this call."_s);
}

ContextScreenBody::~ContextScreenBody() = default;

AppsScreenBody::AppsScreenBody(QWidget *parent)
    : QWidget(parent)
{
    fillScreenBody(this, u"apps.body"_s, u"The apps the copilot can read and write to."_s);
}

AppsScreenBody::~AppsScreenBody() = default;

HomeScreen::HomeScreen(Presentation &presentation, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"screen.home"_s);
    NavigationFacade &navigation = presentation.navigation();
    const std::optional<ScreenHeaderText::Heading> heading = ScreenHeaderText::heading(AppScreen::prepare);
    auto *body = new QWidget;
    fillScreenBody(body, u"home.body"_s, QString());
    frameRailScreen(this, navigation, new ScreenHeader(navigation, heading->title, heading->subtitle), body);
}

HomeScreen::~HomeScreen() = default;

} // namespace velmora
