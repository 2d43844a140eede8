#include "PromptResearchMethods.h"

#include "AI/SkillResources.h"
#include "Models/QuickPrompt.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace velmora::PromptResearchMethods {

QHash<QString, Lookup> load(const std::optional<QString> &bundle)
{
    const bool hasFolder = bundle && QFileInfo::exists(QDir(*bundle).filePath(u"PromptResearchMethods"_s));
    QHash<QString, Lookup> lookups;
    for (const QuickPrompt &prompt : QuickPrompts::all())
        lookups.insert(prompt.id, hasFolder ? Lookup::makeInvalid() : Lookup::makeUnavailable());
    return lookups;
}

const QHash<QString, Lookup> &bundled()
{
    static const QHash<QString, Lookup> lookups = load(SkillResources::bundle());
    return lookups;
}

} // namespace velmora::PromptResearchMethods
