/*
 * Finds the "Skills" folder by joining that name to a data folder and checking that a directory,
 * not merely a file, is there.
 */
#include "SkillResources.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace velmora::SkillResources {

std::optional<QString> skillsDirectory(const QString &bundle)
{
    const QString skills = QDir(bundle).filePath(u"Skills"_s);
    if (!QFileInfo(skills).isDir())
        return std::nullopt;
    return skills;
}

std::optional<QString> skillsDirectory()
{
    if (!bundle())
        return std::nullopt;
    return skillsDirectory(*bundle());
}

} // namespace velmora::SkillResources
