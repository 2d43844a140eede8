#include "DesignSystem/AppearanceController.h"

#include "Config/ConfigValues.h"
#include "DesignSystem/PortalColorScheme.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace velmora {

AppearanceController::AppearanceController(ConfigValues &values, PortalColorScheme *system, QObject *parent)
    : QObject(parent)
    , m_values(values)
    , m_system(system)
{
    m_appearanceNotifier = m_values.bindableAppAppearance().addNotifier([this] { apply(); });
    m_scaleNotifier = m_values.bindableReadingTextScale().addNotifier([this] { apply(); });
    if (m_system)
        connect(m_system, &PortalColorScheme::schemeChanged, this, &AppearanceController::apply);
    apply();
}

AppearanceController::~AppearanceController() = default;

void AppearanceController::apply()
{
    ColorScheme scheme = ColorScheme::light;
    switch (m_values.appAppearance()) {
    case AppAppearance::automatic:
        scheme = m_system ? m_system->scheme() : ColorScheme::light;
        break;
    case AppAppearance::light:
        scheme = ColorScheme::light;
        break;
    case AppAppearance::dark:
        scheme = ColorScheme::dark;
        break;
    }
    setApplicationColorScheme(scheme);
    Typo::setReadingScale(m_values.readingTextScale());
    // Both reach every widget through the application change events; custom controls resolve
    // their tokens when they paint, so one repaint of each window shows the new scheme.
    QApplication::setPalette(Theme::palette(scheme));
    QApplication::setFont(Typo::font(Typo::body));
    // Qt passes the application change only to child widgets and native windows; a top-level widget
    // would keep the old palette and font (and a hidden one show them later), so each is told here.
    for (QWidget *window : QApplication::topLevelWidgets()) {
        QEvent palette(QEvent::ApplicationPaletteChange);
        QCoreApplication::sendEvent(window, &palette);
        QEvent font(QEvent::ApplicationFontChange);
        QCoreApplication::sendEvent(window, &font);
        window->update();
    }
    Q_EMIT applied();
}

} // namespace velmora
