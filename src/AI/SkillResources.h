#pragma once

#include "Platform/AppDataFolder.h"

#include <QString>

#include <optional>

namespace velmora {

// The app's shipped data folder as the skill library and the research methods read it.
namespace SkillResources {

using AppDataFolder::bundle;
using AppDataFolder::candidateFolders;
using AppDataFolder::findBundle;
using AppDataFolder::overrideVariable;
using AppDataFolder::resolve;

// Its "Skills" folder, or none.
std::optional<QString> skillsDirectory();
// The "Skills" folder inside a data folder, or none when it has none.
std::optional<QString> skillsDirectory(const QString &bundle);

} // namespace SkillResources

} // namespace velmora
