#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace velmora {

// A team source read directly for grounding: a team chat or a team wiki.
struct TeamService
{
    enum Value {
        slack,
        confluence,
    };
    Value value;
    constexpr TeamService(Value v)
        : value(v)
    { }

    QString rawValue() const;
    static std::optional<TeamService> fromRawValue(const QString &raw);
    static QList<TeamService> allCases();
    // "team:" + raw value: its id in source selection, the muted-apps list and read rows.
    QString sourceID() const;
    QString displayName() const;
    friend bool operator==(TeamService, TeamService) = default;
};

} // namespace velmora
