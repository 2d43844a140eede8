/*
 * Maps each orchestration level to its lower-case name and back. Parsing walks the list of levels
 * and compares names exactly, so a new level must join both the switch and the list.
 */
#include "OrchestrationLevel.h"

using namespace Qt::StringLiterals;

namespace velmora {

QString OrchestrationLevel::rawValue() const
{
    switch (value) {
    case free:
        return u"free"_s;
    case medium:
        return u"medium"_s;
    case max:
        return u"max"_s;
    case ultra:
        return u"ultra"_s;
    }
    return {};
}

std::optional<OrchestrationLevel> OrchestrationLevel::fromRawValue(const QString &raw)
{
    for (const OrchestrationLevel level : allCases()) {
        if (level.rawValue() == raw)
            return level;
    }
    return std::nullopt;
}

QList<OrchestrationLevel> OrchestrationLevel::allCases()
{
    return { free, medium, max, ultra };
}

} // namespace velmora
