/*
 * Converts the meeting summary to and from JSON, decodes it from a model reply and renders it as
 * markdown. A reply is cut down to its JSON object by the shared decode helper, which then calls
 * fromJson here. In JSON an absent list and an empty one stay distinct, but markdown treats both
 * as nothing to show. Markers such as OPEN are interpreted only while rendering, so the stored
 * fields keep the model's wording.
 */
#include "SummaryArtifact.h"

#include "Models/StructuredArtifact.h"
#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// T appears only in the return type, so callers must name it, while F is deduced from the decoder
// passed in.
template<typename T, typename F>
std::optional<QList<T>> optionalList(const json::Reader &reader, const QString &key, F decode)
{
    // Reader::optionalArray does not compile (its return type names a later member); has() + array() is the same rule.
    if (!reader.has(key))
        return std::nullopt;
    return json::toList(reader.array(key, decode));
}

// Tests presence before looking at the list, and serves both QList and QStringList. Sections use
// it so that no heading is printed without entries.
template<typename List> bool hasElements(const std::optional<List> &list)
{
    return list && !list->isEmpty();
}

// The model writes "OPEN" for an unassigned owner or an unknown date.
bool isOpenMarker(const QString &trimmedText)
{
    // Letter case is ignored but the whole text must match: "Open" counts, "open until May" does
    // not. The caller must trim first, or " OPEN" would be missed.
    return text::uppercased(trimmedText) == u"OPEN"_s;
}

// Writes one bullet per item, with its quote as an indented sub-bullet. The quote "We ship" from
// "Speaker 1" at "00:12:05" gives “We ship” — Speaker 1, 00:12:05.
void appendQuotedSection(
    QStringList &lines, const QString &title, const std::optional<QList<SummaryArtifact::QuotedItem>> &items)
{
    if (!hasElements(items))
        return;
    lines << u"\n## "_s + title;
    for (const auto &item : *items) {
        lines << u"- "_s + item.text;
        // Speaker and timestamp only attribute the quote, so without one they are left out too.
        if (!artifact_reply::isNonEmpty(item.quote))
            continue;
        QStringList attribution;
        if (item.speaker)
            attribution << *item.speaker;
        if (item.timestamp)
            attribution << *item.timestamp;
        const QString joined = attribution.join(u", "_s);
        QString line = u"  - “"_s + *item.quote + u"”"_s;
        // Nothing to attribute means no dash: neither part was given, or the only one given was
        // empty.
        if (!joined.isEmpty())
            line += u" — "_s + joined;
        lines << line;
    }
}

} // namespace

QJsonObject SummaryArtifact::QuotedItem::toJson(const CodingOptions &options) const
{
    json::Writer writer(options);
    writer.set(u"text"_s, text)
        .setOptional(u"quote"_s, quote)
        .setOptional(u"speaker"_s, speaker)
        .setOptional(u"timestamp"_s, timestamp);
    return writer.object();
}

SummaryArtifact::QuotedItem SummaryArtifact::QuotedItem::fromJson(
    const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    return QuotedItem {
        .text = reader.string(u"text"_s),
        .quote = reader.optionalString(u"quote"_s),
        .speaker = reader.optionalString(u"speaker"_s),
        .timestamp = reader.optionalString(u"timestamp"_s),
    };
}

QJsonObject SummaryArtifact::Action::toJson(const CodingOptions &options) const
{
    json::Writer writer(options);
    writer.set(u"task"_s, task)
        .setOptional(u"owner"_s, owner)
        .setOptional(u"due"_s, due)
        .setOptional(u"tracked"_s, tracked);
    return writer.object();
}

// Only the task is required. An absent owner, due date or tracked flag is kept as absent, and
// markdown chooses what to show for it.
SummaryArtifact::Action SummaryArtifact::Action::fromJson(
    const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    return Action {
        .task = reader.string(u"task"_s),
        .owner = reader.optionalString(u"owner"_s),
        .due = reader.optionalString(u"due"_s),
        .tracked = reader.optionalBoolean(u"tracked"_s),
    };
}

QJsonObject SummaryArtifact::Continuity::toJson(const CodingOptions &options) const
{
    json::Writer writer(options);
    writer.set(u"commitment"_s, commitment).set(u"status"_s, status);
    return writer.object();
}

// Both fields are required, since an entry needs a commitment and its status.
SummaryArtifact::Continuity SummaryArtifact::Continuity::fromJson(
    const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    return Continuity {
        .commitment = reader.string(u"commitment"_s),
        .status = reader.string(u"status"_s),
    };
}

// tldr is written even when empty, because fromJson requires it. The lists of objects are tested
// one by one, as they go through setArray, which is given the list itself and not an optional.
QJsonObject SummaryArtifact::toJson(const CodingOptions &options) const
{
    json::Writer writer(options);
    writer.set(u"tldr"_s, tldr);
    if (decisions)
        writer.setArray(u"decisions"_s, *decisions);
    if (actions)
        writer.setArray(u"actions"_s, *actions);
    writer.setOptional(u"openQuestions"_s, openQuestions);
    if (risks)
        writer.setArray(u"risks"_s, *risks);
    if (continuity)
        writer.setArray(u"continuity"_s, *continuity);
    writer.setOptional(u"parkingLot"_s, parkingLot).setOptional(u"nextMeeting"_s, nextMeeting);
    return writer.object();
}

// tldr is the only required key at this level. Elements inside a list still have required keys of
// their own, such as text or task.
SummaryArtifact SummaryArtifact::fromJson(const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    return SummaryArtifact {
        .tldr = reader.strings(u"tldr"_s),
        .decisions = optionalList<QuotedItem>(reader, u"decisions"_s, &QuotedItem::fromJson),
        .actions = optionalList<Action>(reader, u"actions"_s, &Action::fromJson),
        .openQuestions = reader.optionalStrings(u"openQuestions"_s),
        .risks = optionalList<QuotedItem>(reader, u"risks"_s, &QuotedItem::fromJson),
        .continuity = optionalList<Continuity>(reader, u"continuity"_s, &Continuity::fromJson),
        .parkingLot = reader.optionalStrings(u"parkingLot"_s),
        .nextMeeting = reader.optionalString(u"nextMeeting"_s),
    };
}

// Decoding runs with default coding options, whatever options the caller uses elsewhere.
std::optional<SummaryArtifact> SummaryArtifact::fromModelReply(const QString &reply)
{
    return artifact_reply::decode<SummaryArtifact>(reply);
}

// Only the first heading is unconditional; every later section is skipped when it has nothing to
// show.
QString SummaryArtifact::markdown() const
{
    // Headings after the first begin with a line feed, so one empty line precedes each.
    QStringList lines { u"## TL;DR"_s };
    // At most three entries are shown, and a shorter list is shown whole. Further entries remain
    // in the artefact and its JSON.
    for (const QString &entry : tldr.mid(0, 3))
        lines << u"- "_s + entry;

    appendQuotedSection(lines, u"Decisions"_s, decisions);

    if (hasElements(actions)) {
        lines << u"\n## Action items"_s;
        for (const Action &action : *actions) {
            const QString owner = text::trimmed(action.owner.value_or(QString()));
            // An absent, blank or open-marked owner prints as OPEN, so this part is always there.
            // The task "Send notes" with owner " open ", due "Friday" and no tracked flag gives "-
            // Send notes — **OPEN** · Friday · NEW".
            QStringList parts { u"**"_s + (owner.isEmpty() || isOpenMarker(owner) ? u"OPEN"_s : owner) + u"**"_s };
            const QString due = text::trimmed(action.due.value_or(QString()));
            // Unlike the owner, an unknown due date is dropped without a placeholder.
            if (!due.isEmpty() && !isOpenMarker(due))
                parts << due;
            // An absent flag counts as not tracked, so both absent and false print NEW.
            parts << (action.tracked == true ? u"TRACKED"_s : u"NEW"_s);
            lines << u"- "_s + action.task + u" — "_s + parts.join(u" · "_s);
        }
    }

    if (hasElements(openQuestions)) {
        lines << u"\n## Open questions"_s;
        for (const QString &question : *openQuestions)
            lines << u"- "_s + question;
    }

    appendQuotedSection(lines, u"Risks"_s, risks);

    if (hasElements(continuity)) {
        lines << u"\n## Continuity"_s;
        // The status is printed as given, so a word outside the expected ones still shows.
        for (const Continuity &entry : *continuity)
            lines << u"- ["_s + entry.status + u"] "_s + entry.commitment;
    }

    if (hasElements(parkingLot)) {
        lines << u"\n## Parking lot"_s;
        for (const QString &entry : *parkingLot)
            lines << u"- "_s + entry;
    }

    // An empty text must be skipped, or the joined result would end with a line feed.
    if (artifact_reply::isNonEmpty(nextMeeting))
        lines << u"\n## Next meeting"_s << *nextMeeting;

    return lines.join(QLatin1Char('\n'));
}

} // namespace velmora
