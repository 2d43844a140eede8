/*
 * Maps each team service to its stored and shown names through one table that the lookups in both
 * directions share.
 */
#include "TeamService.h"

#include <array>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

struct TeamServiceNames
{
    TeamService::Value value;
    const char16_t *raw;
    const char16_t *display;
};

constexpr std::array<TeamServiceNames, 2> teamServiceNames { {
    { TeamService::slack, u"slack", u"Slack" },
    { TeamService::confluence, u"confluence", u"Confluence" },
} };

const TeamServiceNames &namesOf(TeamService service)
{
    // The enum value is the index, so the rows must stay in enum order: slack is 0, confluence is
    // 1. A new enum value needs a row here and an entry in allCases().
    return teamServiceNames[size_t(service.value)];
}

} // namespace

QString TeamService::rawValue() const
{
    return QString::fromUtf16(namesOf(*this).raw);
}

std::optional<TeamService> TeamService::fromRawValue(const QString &raw)
{
    // The comparison is exact, so "Slack" finds nothing while "slack" does.
    for (const TeamServiceNames &names : teamServiceNames)
        if (raw == QStringView(names.raw))
            return TeamService(names.value);
    return std::nullopt;
}

QList<TeamService> TeamService::allCases()
{
    return { slack, confluence };
}

QString TeamService::sourceID() const
{
    return u"team:"_s + rawValue();
}

QString TeamService::displayName() const
{
    return QString::fromUtf16(namesOf(*this).display);
}

} // namespace velmora
