/*
 * Turns the state of a history import into the words its sheet shows, step by step from choosing a
 * source to the final summary. The functions read the coordinator, plan or outcome they are given
 * and change nothing. Counts choose between wordings, and optional values that are absent get a
 * wording of their own or are left out. The lines about merges, the archive and undo tell the user
 * what an import does to existing data, so they have to stay true to the importer.
 */
#include "HistoryImportSheetText.h"

#include "Platform/PlatformWording.h"
#include "Presentation/ConversationPickerText.h"

#include <QFileInfo>
#include <QLocale>

#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora::HistoryImportSheetText {

namespace {

using Step = HistoryImportCoordinator::Step;

} // namespace

QString title(Step step, const std::optional<HistoryImportSource> &source)
{
    switch (step) {
    case Step::source:
        return u"Bring your history"_s;
    case Step::files:
        return source ? u"From "_s + source->name : u"Bring your history"_s;
    case Step::review:
        // No plan is at hand in this overload, so the counts are zero; the overload taking the
        // coordinator supplies the real ones.
        return reviewTitle(0, 0);
    case Step::importing:
        return u"Importing…"_s;
    case Step::done:
        return u"Done"_s;
    }
    // Reached only by a value outside the enumerators, as each listed case returns.
    return {};
}

// Handles the two steps whose title depends on the coordinator's results and leaves the rest to
// the overload above.
QString title(const HistoryImportCoordinator &coordinator)
{
    const std::optional<HistoryImportPlanner::Plan> &plan = coordinator.plan();
    switch (coordinator.step()) {
    case Step::review:
        return plan ? reviewTitle(plan->candidates.size(), plan->conversations.size()) : reviewTitle(0, 0);
    case Step::done:
        // A cancelled import also ends in the done step; only its outcome tells the two apart.
        // Without an outcome the title is "Done".
        return coordinator.outcome() && coordinator.outcome()->cancelled ? u"Stopped"_s : u"Done"_s;
    default:
        return title(coordinator.step(), coordinator.source());
    }
}

QString subtitle(Step step, const std::optional<HistoryImportSource> &source)
{
    switch (step) {
    case Step::source:
        return u"Past meetings from the tool you used before, or your ChatGPT and Claude chats. Nothing leaves "_s
            + PlatformWording::thisComputer() + u"."_s;
    case Step::files:
        return source ? source->brings : QString();
    case Step::review:
        return u"Nothing is written until you press Import. Uncheck what should stay out."_s;
    case Step::importing:
        return u"Cancel keeps what is already in; Undo can take it all back afterwards."_s;
    case Step::done:
        return u"Imported calls are in History, dated when they happened."_s;
    }
    return {};
}

QString reviewTitle(qsizetype meetings, qsizetype conversations)
{
    if (meetings > 0 && conversations > 0)
        return u"Review "_s + QString::number(meetings) + u" meetings and "_s + QString::number(conversations)
            + u" conversations"_s;
    if (conversations > 0)
        return u"Review "_s + QString::number(conversations) + u" conversations"_s;
    // Also the wording when both counts are zero: 0 gives "Review 0 meetings", 1 gives "Review 1
    // meeting".
    return u"Review "_s + QString::number(meetings) + u" meeting"_s + (meetings == 1 ? u""_s : u"s"_s);
}

QString importButtonTitle(qsizetype meetings, qsizetype conversations)
{
    if (meetings > 0 && conversations > 0)
        return u"Import "_s + QString::number(meetings) + u" meetings and "_s + QString::number(conversations)
            + u" conversations"_s;
    if (meetings > 0)
        return u"Import "_s + QString::number(meetings) + u" meeting"_s + (meetings == 1 ? u""_s : u"s"_s);
    // Chats alone are archived rather than imported, since they do not go to History; see
    // conversationNote().
    if (conversations > 0)
        return u"Archive "_s + QString::number(conversations) + u" conversation"_s
            + (conversations == 1 ? u""_s : u"s"_s);
    return u"Import"_s;
}

// The tables fix both the grouping and the order, so a new source appears only once its id is
// listed here.
QList<SourceGroup> sourceGroups()
{
    const struct
    {
        QString title;
        QStringList ids;
    } groups[] = {
        { u"Meeting notetakers"_s,
            { u"granola"_s, u"granola-api"_s, u"fireflies-api"_s, u"fireflies"_s, u"otter"_s, u"fathom-api"_s,
                u"fathom"_s, u"tldv"_s, u"krisp"_s, u"read-ai"_s, u"circleback"_s, u"bluedot"_s, u"fellow"_s,
                u"avoma"_s, u"notion"_s } },
        { u"Meeting platforms"_s, { u"zoom"_s, u"google-meet"_s, u"microsoft-teams"_s } },
        { u"Chats"_s, { u"chatgpt"_s, u"claude"_s } },
        { u"Anything else"_s, { u"file"_s } },
    };
    QList<SourceGroup> shown;
    for (const auto &group : groups) {
        SourceGroup made { group.title, {} };
        // An id that withID() does not find is passed over without a notice. Its group is still
        // added, even if no source is left in it.
        for (const QString &id : group.ids)
            if (std::optional<HistoryImportSource> source = HistoryImportSource::withID(id))
                made.sources.append(std::move(*source));
        shown.append(std::move(made));
    }
    return shown;
}

QString rememberKeyLine()
{
    return u"Keep the key in "_s + PlatformWording::keyring() + u" for next time"_s;
}

QString keyUseLine()
{
    return u"The key is used from "_s + PlatformWording::thisComputer()
        + u" only, to read your meetings. It never reaches Brindove's servers."_s;
}

QString fetchStatus(int fetched, const HistoryImportSource &source)
{
    if (fetched != 0)
        return QString::number(fetched) + u" meetings so far…"_s;
    return u"Asking "_s + source.name + u"…"_s;
}

QString exportHeading(const HistoryImportSource &source)
{
    return u"How to export from "_s + source.name;
}

QString verifiedLine(const HistoryImportSource &source)
{
    return u"Checked against "_s + source.name + u"'s documentation on "_s + source.verified + u"."_s;
}

// The source holds its extensions without the dot: "txt" and "vtt" become ".txt  .vtt". An empty
// list gives an empty text.
QString extensionsLine(const HistoryImportSource &source)
{
    QStringList dotted;
    for (const QString &extension : source.extensions)
        dotted.append(u"."_s + extension);
    return dotted.join(u"  "_s);
}

QString dropPrompt(qsizetype queued)
{
    return queued == 0 ? u"Drop files, a folder or a zip here"_s : u"Drop more, or continue"_s;
}

// Judged by the spelling of the URL alone, without looking at the disk, so a folder has to arrive
// with its trailing slash to be seen as one.
bool isFolder(const QUrl &url)
{
    return url.path().endsWith(u'/');
}

QString entryName(const QUrl &url)
{
    QString path = url.path();
    // QFileInfo gives an empty file name for a path ending in a slash, so "/tmp/calls/" is cut to
    // "/tmp/calls" and shown as "calls". The size check leaves a bare "/" alone; that has no name,
    // and the whole URL is shown instead.
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    const QString name = QFileInfo(path).fileName();
    return name.isEmpty() ? url.toDisplayString() : name;
}

QString badge(const HistoryImportDisposition &disposition)
{
    if (const auto *into = std::get_if<HistoryImportDisposition::MergesInto>(&disposition.value))
        return u"merges into “"_s + into->title + u"”"_s;
    if (std::holds_alternative<HistoryImportDisposition::AlreadyImported>(disposition.value))
        return u"imported before"_s;
    // A new meeting gets no badge.
    return {};
}

QString candidateSubtitle(const HistoryImportCandidate &candidate)
{
    QStringList parts;
    if (candidate.startedAt) {
        const QLocale locale;
        // Converted first, so that both the day and the hour are those of the user's time zone.
        const QDateTime local = candidate.startedAt->toLocalTime();
        parts.append(locale.toString(local.date(), QLocale::ShortFormat) + u' '
            + locale.toString(local.time(), QLocale::ShortFormat));
    } else {
        parts.append(u"date unknown"_s);
    }
    // At most three names, with no sign that more were left out; without speakers the part is
    // dropped.
    if (const QStringList speakers = candidate.speakers(); !speakers.isEmpty())
        parts.append(QStringList(speakers.mid(0, 3)).join(u", "_s));
    const qsizetype lines = candidate.transcript.utterances.size();
    parts.append(lines > 0 ? QString::number(lines) + u" lines"_s : u"notes only"_s);
    // The range is checked before the cast because converting a NaN, infinite or too large double
    // to qint64 is undefined. Minutes are rounded: 1860 seconds give "31 min", 90 give "2 min".
    if (candidate.durationSeconds && std::isfinite(*candidate.durationSeconds) && *candidate.durationSeconds > 0
        && *candidate.durationSeconds < 1e12)
        parts.append(QString::number(qint64(std::round(*candidate.durationSeconds / 60))) + u" min"_s);
    return parts.join(u" · "_s);
}

QString conversationTitle(const AIDialogImport::Conversation &conversation)
{
    return conversation.title.isEmpty() ? u"Untitled conversation"_s : conversation.title;
}

QString summaryLine(const HistoryImportCoordinator::Outcome &outcome)
{
    // The plural "s" goes between the two pieces of text, so that it lands on the noun: 1 gives "1
    // merged into call you already had", 2 gives "2 merged into calls you already had".
    const auto counted = [](int count, const QString &one, const QString &rest) -> QString {
        return QString::number(count) + one + (count == 1 ? QString() : u"s"_s) + rest;
    };
    QStringList parts;
    if (outcome.created >= 1)
        parts.append(counted(outcome.created, u" call"_s, u" added"_s));
    if (outcome.merged >= 1)
        parts.append(counted(outcome.merged, u" merged into call"_s, u" you already had"_s));
    if (outcome.chats >= 1)
        parts.append(counted(outcome.chats, u" conversation"_s, u" archived"_s));
    // Returns before the skipped count is added, so an import that only skipped things shows this
    // sentence alone.
    if (parts.isEmpty())
        return u"Nothing was imported."_s;
    QString line = parts.join(u", "_s) + u"."_s;
    if (outcome.skipped >= 1)
        line += u" "_s + QString::number(outcome.skipped) + u" skipped."_s;
    return line;
}

// Counts the candidates in one pass, then words each count that is not zero. The counts overlap: a
// meeting without date and lines is both undated and notes only. The sample plan, with nothing in
// `replacing`, gives the range from 2 to 9 March, then one merge, one imported before, one undated
// and one notes only.
QString reviewSummary(const HistoryImportPlanner::Plan &plan,
    const QHash<QUuid, HistoryImportDisposition> &dispositions, const QSet<QUuid> &replacing)
{
    QStringList parts;
    std::optional<QDateTime> earliest;
    std::optional<QDateTime> latest;
    qsizetype merging = 0;
    qsizetype replacingMerges = 0;
    qsizetype before = 0;
    qsizetype undated = 0;
    qsizetype notesOnly = 0;
    for (const HistoryImportCandidate &candidate : plan.candidates) {
        if (candidate.startedAt) {
            if (!earliest || *candidate.startedAt < *earliest)
                earliest = candidate.startedAt;
            if (!latest || *candidate.startedAt > *latest)
                latest = candidate.startedAt;
        } else {
            ++undated;
        }
        // A candidate without an entry counts as new, and new ones add nothing to the merge or
        // imported-before counts.
        const HistoryImportDisposition disposition
            = dispositions.value(candidate.id, HistoryImportDisposition::makeNew());
        // The conditional yields one of the two counters itself, so the increment reaches it.
        // Membership in `replacing` matters only for a candidate that merges.
        if (std::holds_alternative<HistoryImportDisposition::MergesInto>(disposition.value))
            ++(replacing.contains(candidate.id) ? replacingMerges : merging);
        else if (std::holds_alternative<HistoryImportDisposition::AlreadyImported>(disposition.value))
            ++before;
        if (candidate.transcript.utterances.isEmpty())
            ++notesOnly;
    }
    // The first dated candidate sets both ends, so `latest` holds a value whenever `earliest`
    // does. A single dated meeting shows its date twice.
    if (earliest) {
        parts.append(ConversationPickerText::abbreviatedDate(*earliest) + u" – "_s
            + ConversationPickerText::abbreviatedDate(*latest));
    }
    if (merging > 0)
        parts.append(
            QString::number(merging) + u" already in History and will be merged, keeping your notes and answers"_s);
    // Such a merge does not keep the recorded lines in the call: saying so is what lets the user
    // leave it unchecked.
    if (replacingMerges > 0)
        parts.append(QString::number(replacingMerges)
            + u" already in History and will be merged, the imported transcript replacing the recorded one"
              u" (Undo brings it back), keeping your notes and answers"_s);
    if (before > 0)
        parts.append(QString::number(before) + u" imported before, unchecked"_s);
    if (undated > 0)
        parts.append(QString::number(undated) + u" without a date will show under today"_s);
    if (notesOnly > 0)
        parts.append(QString::number(notesOnly) + u" notes only"_s);
    // Every candidate adds a part, being either dated or undated, so the sentence stands only for
    // a plan without meetings, such as one of chats alone.
    return parts.isEmpty() ? u"Everything looks new."_s : parts.join(u" · "_s);
}

QString meetingsSelectTitle(qsizetype selected, qsizetype total)
{
    // Only a full selection offers to clear: 5 of 10 still reads "Select all".
    return selected == total ? u"Select none"_s : u"Select all"_s;
}

QString conversationsSelectTitle(qsizetype selected)
{
    // Unlike the meetings, a single selected conversation is enough for "Select none".
    return selected > 0 ? u"Select none"_s : u"Select all"_s;
}

QString conversationNote(qsizetype selected, qsizetype total)
{
    return QString::number(selected) + u" of "_s + QString::number(total)
        + u" selected. They go to the private chat archive, not to History, and reach a prompt only when you attach one."_s;
}

QString moreConversationsLine(qsizetype total)
{
    // At exactly the row limit everything is listed already, so the line is empty; beyond it only
    // the remainder is counted.
    if (total <= conversationRows)
        return {};
    return u"…and "_s + QString::number(total - conversationRows) + u" more, selected with the rest."_s;
}

QString moreSkippedLine(qsizetype total)
{
    if (total <= skippedRows)
        return {};
    return u"…and "_s + QString::number(total - skippedRows) + u" more"_s;
}

QString skippedLabel(qsizetype count)
{
    return QString::number(count) + u" skipped — why"_s;
}

QString progressLine(int done, int total)
{
    return QString::number(done) + u" of "_s + QString::number(total);
}

bool offersUndo(const HistoryImportCoordinator::Outcome &outcome)
{
    const HistoryImportBatch &batch = outcome.batch;
    // An import already undone offers nothing. Otherwise one created call, merge snapshot or chat
    // entry is enough, as each is something to take back.
    return !batch.undoneAt
        && !(batch.createdSessionIDs.isEmpty() && batch.mergedSnapshots.isEmpty() && batch.chatEntryIDs.isEmpty());
}

bool offersHistory(const HistoryImportCoordinator::Outcome &outcome)
{
    // Chats are left out of the sum because they are not shown in History: an import of chats
    // alone can offer an undo but not this.
    return !outcome.batch.undoneAt && outcome.created + outcome.merged >= 1;
}

} // namespace velmora::HistoryImportSheetText
