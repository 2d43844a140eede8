#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace velmora {

// The risk class a skill file declares. A skill whose class bars automatic injection is still
// loaded, but the router never puts it into a prompt on its own.
struct SkillRisk
{
    enum Value { safe, notApplicable, unknown, critical, unspecified, unrecognized };
    Value value;
    constexpr SkillRisk(Value v)
        : value(v)
    { }

    // "safe", "none", "unknown", "critical", "" (unspecified), U+0001 "unrecognized".
    QString rawValue() const;
    static std::optional<SkillRisk> fromRawValue(const QString &raw);
    static QList<SkillRisk> allCases();
    // True exactly for critical and unrecognized.
    bool barsAutomaticInjection() const;
    friend bool operator==(SkillRisk, SkillRisk) = default;
};

// One method note of the shipped skill library: a "SKILL.md" file with optional front matter
// ("name", "description", "risk") and a markdown body. Identified by its folder name.
struct BundledSkill
{
    QString id;
    QString name;
    QString description;
    QString body;
    SkillRisk risk = SkillRisk::unspecified;

    friend bool operator==(const BundledSkill &, const BundledSkill &) = default;

    // Never fails: malformed front matter yields the defaults (name = id, empty description,
    // unspecified risk, the whole text as body) for whatever it could not read.
    static BundledSkill parse(const QString &id, const QString &markdown);
};

} // namespace velmora
