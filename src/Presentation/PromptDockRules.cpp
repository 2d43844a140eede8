/*
 * Decides what the prompt dock says and offers, from plain values that the facade reads out of the
 * store. The blind-spot methods derive the switch's state from its four fields, and the PromptDock
 * functions word the buttons, count the context and pick past calls. Nothing here touches the
 * store or keeps state.
 */
#include "PromptDockRules.h"

#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr qsizetype fallbackSuggestions = 3;

} // namespace

bool BlindSpotSwitch::paused() const
{
    return enabled && snoozed;
}

bool BlindSpotSwitch::waitingForGoal() const
{
    // A goal of nothing but spaces counts as missing. Paused is ruled out here, so the two
    // messages in status() can never compete.
    return enabled && recording && !paused() && text::trimmed(effectiveGoal).isEmpty();
}

QString BlindSpotSwitch::status() const
{
    if (waitingForGoal())
        return u"Set a goal to start auto scans"_s;
    if (paused())
        return u"Paused this call"_s;
    return QString();
}

namespace PromptDock {

QString researchTitle(bool running)
{
    return running ? u"Researching…"_s : u"Research"_s;
}

int attachedContextCount(qsizetype files, qsizetype folders, const QString &notes)
{
    // Two files, one folder and some notes give 4. Notes are not trimmed, so even a single space
    // adds one.
    return int(files + folders) + (notes.isEmpty() ? 0 : 1);
}

QString contextButtonTitle(int attachedCount)
{
    if (attachedCount > 0)
        return u"Context · "_s + QString::number(attachedCount);
    return u"Add context"_s;
}

QString contextButtonAccessibleName(int attachedCount)
{
    if (attachedCount > 0)
        return u"Context, "_s + QString::number(attachedCount) + u" items attached"_s;
    return u"Add context"_s;
}

QList<PastCallSuggestion> pastCallSuggestions(
    const QList<PastCallSuggestion> &live, const QList<SavedCallEntry> &visibleSaved, const QSet<QUuid> &deletedIDs)
{
    if (!live.isEmpty())
        return live;
    QList<PastCallSuggestion> recent;
    for (const SavedCallEntry &call : visibleSaved) {
        // Only calls actually added count toward the limit, so a deleted one does not use up a
        // place: of five calls with the second deleted, the first, third and fourth are offered.
        if (recent.size() == fallbackSuggestions)
            break;
        if (deletedIDs.contains(call.id))
            continue;
        recent.append({ call.id, call.title.isEmpty() ? u"Untitled meeting"_s : call.title,
            call.meta.isEmpty() ? u"Recent call"_s : call.meta, 0 });
    }
    return recent;
}

QSet<QUuid> attachedPastCalls(const QList<ImportedContextFile> &files)
{
    // Several files taken from the same call leave one entry, and files without a source call are
    // skipped.
    QSet<QUuid> attached;
    for (const ImportedContextFile &file : files)
        if (file.sourceSessionID)
            attached.insert(*file.sourceSessionID);
    return attached;
}

} // namespace PromptDock

} // namespace velmora
