#pragma once

#include "Config/ConfigKeys.h"
#include "Platform/Settings/UserDefaults.h"

#include <QString>

namespace velmora::test {

// The settings of a user whose selected model is their own server at `address` (one small model),
// with the shared side-by-side switch set as given.
inline UserDefaults localServerSettings(const QString &address, bool sideBySide)
{
    UserDefaults::standard().setBool(Config::Keys::lmStudioSideBySide, sideBySide);
    UserDefaults defaults = UserDefaults::inMemory();
    defaults.setBool(Config::Keys::lmStudioEnabled, true);
    defaults.setString(Config::Keys::lmStudioBaseURL, address);
    defaults.setStringList(Config::Keys::lmStudioModels, { QStringLiteral("smol/smol-135m") });
    defaults.setString(Config::Keys::selectedProvider, QStringLiteral("lmStudio"));
    defaults.setString(Config::Keys::selectedVersion, QStringLiteral("smol/smol-135m"));
    return defaults;
}

} // namespace velmora::test
