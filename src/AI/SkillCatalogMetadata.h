#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

namespace velmora {

// "skill-metadata.json" of the skill library: catalogue data by skill id. Only the meeting
// relevance is consulted (a "none" keeps an unrouted skill out of automatic choice).
namespace SkillCatalogMetadata {

struct Entry
{
    QString domain; // "domain"
    QString meetingRelevance; // "meeting_relevance"
    QString useWhen; // "use_when"
    friend bool operator==(const Entry &, const Entry &) = default;
};

// One JSON object from skill id to entry, each with its three text keys (others ignored). Any
// missing or mistyped key in any entry makes the whole file unusable: none.
std::optional<QHash<QString, Entry>> decode(const QByteArray &data);
// The file of a "Skills" folder; none when it is missing, unreadable or unusable.
std::optional<QHash<QString, Entry>> load(const QString &skillsDirectory);

// The shipped metadata, read once; empty (with one info line in the log) when unusable.
const QHash<QString, Entry> &byID();

} // namespace SkillCatalogMetadata

} // namespace velmora
