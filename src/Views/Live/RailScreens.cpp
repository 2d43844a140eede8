#include "Views/Live/RailScreens.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/Typo.h"
#include "Models/AppNavigation.h"
#include "Presentation/NavigationFacade.h"

#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace velmora {

RailScreen::RailScreen(NavigationFacade &navigation, const QString &identifier, const QString &title,
    const QString &subtitle, QWidget *parent)
    : QWidget(parent)
    , m_navigation(navigation)
{
    setObjectName(identifier);
    setFocusPolicy(Qt::StrongFocus);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(Space::xxl, Space::xl, Space::xxl, Space::xl);
    column->setSpacing(Space::xs);
    auto *heading = new QLabel(title);
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(Typo::font(Typo::title));
    auto *caption = new QLabel(subtitle);
    caption->setTextFormat(Qt::PlainText);
    caption->setFont(Typo::font(Typo::callout));
    caption->setForegroundRole(QPalette::PlaceholderText);
    caption->setWordWrap(true);
    column->addWidget(heading);
    column->addWidget(caption);
    column->addStretch();
}

RailScreen::~RailScreen() = default;

void RailScreen::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        m_navigation.showScreen(AppScreen::live);
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace velmora
