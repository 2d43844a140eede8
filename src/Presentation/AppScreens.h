#pragma once

#include "Models/AppNavigation.h"

#include <QList>
#include <QString>

#include <optional>

namespace velmora::AppScreens {

// In declaration order: live, context, apps, prepare. Lists that offer screens name them themselves.
QList<AppScreen> all();
QString rawValue(AppScreen screen);
// Exactly the four raw values, case-sensitive; anything else (a menu title too) is none.
std::optional<AppScreen> fromRawValue(const QString &raw);

} // namespace velmora::AppScreens
