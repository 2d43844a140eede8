// The appearance the user chose: stored, published and applied to the windows.

#include "AppState.h"

#include "Config/Config.h"

namespace velmora {

void AppState::setAppearance(AppAppearance appearance)
{
    appAppearance = appearance;
    UserDefaults defaults = userDefaults();
    Config::setAppAppearance(appearance, defaults);
    if (m_dependencies.appearanceApplier)
        m_dependencies.appearanceApplier(appearance);
}

} // namespace velmora
