/*
 * Converts a task list with optional DACI decision records to and from JSON, decodes it from a
 * model reply and renders it as markdown. fromModelReply goes through the shared decode helper,
 * which calls fromJson here and gives nothing if decoding fails. Rendering puts the decisions
 * first, then the action items, then a quoted summary for Slack. Missing owners and dates are
 * stored as absent and get visible placeholders only in the markdown.
 */
#include "TasksArtifact.h"

#include "Models/StructuredArtifact.h"

using namespace Qt::StringLiterals;

namespace velmora {

QJsonObject TasksArtifact::Daci::toJson(const CodingOptions &options) const
{
    json::Writer writer(options);
    writer.set(u"decision"_s, decision)
        .setOptional(u"driver"_s, driver)
        .setOptional(u"approver"_s, approver)
        .setOptional(u"contributors"_s, contributors)
        .setOptional(u"informed"_s, informed);
    return writer.object();
}

// Only the decision is required. An absent role and an empty one are kept apart, and markdown
// relies on that for driver and approver.
TasksArtifact::Daci TasksArtifact::Daci::fromJson(
    const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    return Daci {
        .decision = reader.string(u"decision"_s),
        .driver = reader.optionalString(u"driver"_s),
        .approver = reader.optionalString(u"approver"_s),
        .contributors = reader.optionalStrings(u"contributors"_s),
        .informed = reader.optionalStrings(u"informed"_s),
    };
}

QJsonObject TasksArtifact::Item::toJson(const CodingOptions &options) const
{
    json::Writer writer(options);
    writer.set(u"task"_s, task)
        .setOptional(u"owner"_s, owner)
        .setOptional(u"due"_s, due)
        .setOptional(u"doneCheck"_s, doneCheck)
        .setOptional(u"dependency"_s, dependency)
        .setOptional(u"sourceRef"_s, sourceRef)
        .setOptional(u"tracked"_s, tracked);
    return writer.object();
}

// Only the task is required; the rest may be absent, and markdown either fills in a placeholder or
// leaves the line out.
TasksArtifact::Item TasksArtifact::Item::fromJson(
    const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    return Item {
        .task = reader.string(u"task"_s),
        .owner = reader.optionalString(u"owner"_s),
        .due = reader.optionalString(u"due"_s),
        .doneCheck = reader.optionalString(u"doneCheck"_s),
        .dependency = reader.optionalString(u"dependency"_s),
        .sourceRef = reader.optionalString(u"sourceRef"_s),
        .tracked = reader.optionalBoolean(u"tracked"_s),
    };
}

QJsonObject TasksArtifact::toJson(const CodingOptions &options) const
{
    json::Writer writer(options);
    // dacis is written only when present, while items is always written, even when empty, because
    // fromJson requires it.
    if (dacis)
        writer.setArray(u"dacis"_s, *dacis);
    writer.setArray(u"items"_s, items).setOptional(u"slackSummary"_s, slackSummary);
    return writer.object();
}

TasksArtifact TasksArtifact::fromJson(const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    TasksArtifact artifact;
    // Checked first because the key may be missing; dacis then stays absent. items has no such
    // check and must be there.
    if (reader.has(u"dacis"_s))
        artifact.dacis = json::toList(reader.array(u"dacis"_s, &Daci::fromJson));
    artifact.items = json::toList(reader.array(u"items"_s, &Item::fromJson));
    artifact.slackSummary = reader.optionalString(u"slackSummary"_s);
    return artifact;
}

std::optional<TasksArtifact> TasksArtifact::fromModelReply(const QString &reply)
{
    return artifact_reply::decode<TasksArtifact>(reply);
}

// The action items heading is always printed, so the result is never empty, even for an artefact
// with no content.
QString TasksArtifact::markdown() const
{
    QStringList lines;
    if (dacis && !dacis->isEmpty()) {
        lines << u"## Decisions (DACI)"_s;
        for (const Daci &daci : *dacis) {
            lines << u"- **"_s + daci.decision + u"**"_s;
            // Present counts, even when empty: the role was named but left blank.
            if (daci.driver)
                lines << u"  - Driver: "_s + *daci.driver;
            if (daci.approver)
                lines << u"  - Approver: "_s + *daci.approver;
            // For the two lists an empty value prints nothing, unlike driver and approver above.
            if (daci.contributors && !daci.contributors->isEmpty())
                lines << u"  - Contributors: "_s + daci.contributors->join(u", "_s);
            if (daci.informed && !daci.informed->isEmpty())
                lines << u"  - Informed: "_s + daci.informed->join(u", "_s);
        }
        // Leaves an empty line before the next heading. It belongs to this branch so that without
        // decisions the text starts directly with the action items.
        lines << QString();
    }

    lines << u"## Action items"_s;
    if (items.isEmpty())
        lines << u"- None"_s;
    for (const Item &item : items) {
        // Each part carries its own separator, so joining with single spaces is enough. The task
        // "Send notes" with no owner, due "Friday" and tracked gives "- **Send notes** — [OWNER?]
        // · Friday · TRACKED". Placeholders replace absent values only; an empty text is printed
        // as it is.
        QStringList parts {
            u"**"_s + item.task + u"**"_s,
            u"— "_s + item.owner.value_or(u"[OWNER?]"_s),
            u"· "_s + item.due.value_or(u"[DUE?]"_s),
        };
        // False and absent both add nothing; there is no counterpart label for untracked items.
        if (item.tracked == true)
            parts << u"· TRACKED"_s;
        lines << u"- "_s + parts.join(QLatin1Char(' '));
        // These detail lines are indented by two spaces so that they nest under the item, and
        // empty texts are skipped to avoid bare labels.
        if (artifact_reply::isNonEmpty(item.doneCheck))
            lines << u"  - Done when: "_s + *item.doneCheck;
        if (artifact_reply::isNonEmpty(item.dependency))
            lines << u"  - Depends on: "_s + *item.dependency;
        if (artifact_reply::isNonEmpty(item.sourceRef))
            lines << u"  - From: "_s + *item.sourceRef;
    }

    if (artifact_reply::isNonEmpty(slackSummary)) {
        QString quoted = *slackSummary;
        // Each further line needs its own quote marker to stay in the block; the first gets its
        // marker below. "a", line feed, "b" becomes "> a" and "> b" on two lines.
        quoted.replace(QLatin1Char('\n'), u"\n> "_s);
        // The empty entry separates the heading from the list above.
        lines << QString() << u"## Slack-ready summary"_s << u"> "_s + quoted;
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace velmora
