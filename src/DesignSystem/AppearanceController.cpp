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
    if (m_system)
        connect(m_system, &PortalColorScheme::schemeChanged, this, &AppearanceController::apply);
    // Standard widgets draw body text; the tokens' sizes are fixed, so this is set once.
    QApplication::setFont(Typo::font(Typo::body));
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
    // The palette reaches every widget through the application change event; custom controls
    // resolve their tokens when they paint, so one repaint of each window shows the new scheme.
    QApplication::setPalette(Theme::palette(scheme));
    // Qt passes the application change only to child widgets and native windows; a top-level widget
    // would keep the old palette (and a hidden one show it later), so each is told here.
    for (QWidget *window : QApplication::topLevelWidgets()) {
        QEvent palette(QEvent::ApplicationPaletteChange);
        QCoreApplication::sendEvent(window, &palette);
        window->update();
    }
    Q_EMIT applied();
}

} // namespace velmora

#include "moc_AppearanceController.cpp"
