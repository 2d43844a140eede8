#include "Models/HistoryImport/HistoryImportSessionBuilder.h"

#include "Models/HistoryImport/FirefliesPastCalls.h"
#include "Models/OpenCommitments.h"
#include "Platform/Text/UnicodeText.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace velmora::HistoryImportSessionBuilder {

namespace {

bool isAlphanumeric(char32_t scalar)
{
    return QChar::isLetter(scalar) || QChar::isMark(scalar) || QChar::isNumber(scalar);
}

bool startsWithin(const QDateTime &a, const QDateTime &b, qint64 seconds)
{
    return std::abs(a.msecsTo(b)) <= seconds * 1000;
}

// Two candidates of one tool that both carry a source id are the same meeting exactly when the ids
// are.
bool comparedByID(const HistoryImportCandidate &candidate, const HistoryImportCandidate &kept)
{
    return candidate.sourceID && kept.sourceID && candidate.tool == kept.tool;
}

} // namespace

QString normalizedTitle(const QString &title)
{
    // ASCII lowers the same by any reading: only other titles need the Unicode one.
    const bool ascii = std::all_of(title.cbegin(), title.cend(), [](QChar c) { return c.unicode() < 0x80; });
    const QString lower = ascii ? title.toLower() : text::lowercased(title);
    // One pass and one buffer: a plan keys thousands of titles on the thread that waits for it.
    QString key;
    key.reserve(lower.size());
    bool spaceDue = false;
    for (const char32_t scalar : lower.toUcs4()) {
        if (!isAlphanumeric(scalar)) {
            spaceDue = !key.isEmpty();
            continue;
        }
        if (spaceDue)
            key += u' ';
        spaceDue = false;
        key += QChar::fromUcs4(scalar);
    }
    return key.isEmpty() ? lower : key;
}

QList<HistoryImportCandidate> deduplicated(QList<HistoryImportCandidate> candidates)
{
    QList<HistoryImportCandidate> kept;
    kept.reserve(candidates.size());
    // What is kept, by tool and source id and by title key, so that each candidate meets only the
    // few it could repeat: a folder of thousands of calls is no square of comparisons.
    QSet<std::pair<QString, QString>> keptIDs;
    QHash<QString, QList<qsizetype>> keptByTitle;
    // Each kept candidate is moved: a list handed over whole is not copied one by one.
    for (HistoryImportCandidate &candidate : candidates) {
        if (candidate.sourceID && keptIDs.contains({ candidate.tool, *candidate.sourceID }))
            continue;
        std::optional<QString> key;
        if (candidate.startedAt) {
            key = normalizedTitle(candidate.title);
            const QList<qsizetype> sameTitle = keptByTitle.value(*key);
            const bool repeated = std::any_of(sameTitle.cbegin(), sameTitle.cend(), [&](qsizetype index) {
                const HistoryImportCandidate &earlier = kept.at(index);
                return !comparedByID(candidate, earlier)
                    && startsWithin(*candidate.startedAt, *earlier.startedAt, 7200);
            });
            if (repeated)
                continue;
        }
        if (candidate.sourceID)
            keptIDs.insert({ candidate.tool, *candidate.sourceID });
        if (key)
            keptByTitle[*key].append(kept.size());
        kept.append(std::move(candidate));
    }
    return kept;
}

bool holdsTranscript(const SavedSession &call, const ImportedTranscript &transcript)
{
    const QList<FirefliesPastCalls::Utterance> &said = transcript.utterances;
    if (call.entries.size() != said.size())
        return false;
    for (qsizetype index = 0; index < said.size(); ++index) {
        const TranscriptEntry &entry = call.entries.at(index);
        if (entry.text() != said.at(index).text || entry.speaker() != said.at(index).speaker)
            return false;
    }
    // The notes go in after the source's name; notes the user wrote since do not make it another file.
    if (!transcript.notes || transcript.notes->isEmpty())
        return true;
    return call.contextNotes && call.contextNotes->contains(u" notes:\n"_s + *transcript.notes);
}

HistoryImportDisposition disposition(
    const HistoryImportCandidate &candidate, const QList<SavedSession> &sessions, const CallLoader &wholeCall)
{
    if (candidate.sourceID) {
        for (const SavedSession &saved : sessions) {
            const auto &origin = saved.importOrigin;
            if (origin && origin->tool == candidate.tool && origin->sourceID == candidate.sourceID)
                return HistoryImportDisposition::alreadyImported(saved.id);
        }
    } else if (candidate.sourceFileName && wholeCall) {
        // A file has no id of its own: the same file of the same tool, holding the same lines.
        for (const SavedSession &saved : sessions) {
            const auto &origin = saved.importOrigin;
            if (!origin || origin->tool != candidate.tool || origin->sourceFileName != candidate.sourceFileName)
                continue;
            if (const std::optional<SavedSession> whole = wholeCall(saved.id);
                whole && holdsTranscript(*whole, candidate.transcript))
                return HistoryImportDisposition::alreadyImported(saved.id);
        }
    }
    if (!candidate.startedAt)
        return HistoryImportDisposition::makeNew();
    const QString title = candidate.displayTitle();
    const QString key = normalizedTitle(title);
    const qint64 window = candidate.startedAtIsDayOnly ? 129600 : 7200;
    const SavedSession *nearest = nullptr;
    qint64 nearestDistance = 0;
    for (const SavedSession &saved : sessions) {
        if (!startsWithin(saved.startedAt, *candidate.startedAt, window))
            continue;
        const bool keysMatch = normalizedTitle(saved.title) == key;
        const bool matches = candidate.startedAtIsDayOnly
            ? keysMatch
            : OpenCommitments::titlesMatch(saved.title, title, 0.34) || keysMatch;
        if (!matches)
            continue;
        const qint64 distance = std::abs(saved.startedAt.msecsTo(*candidate.startedAt));
        if (!nearest || distance < nearestDistance) {
            nearest = &saved;
            nearestDistance = distance;
        }
    }
    if (nearest)
        return HistoryImportDisposition::mergesInto(nearest->id, nearest->displayTitle());
    return HistoryImportDisposition::makeNew();
}

SavedSession session(const HistoryImportCandidate &candidate, const QString &ownerID, const QUuid &batchID,
    const QString &sourceName, const QDateTime &importedAt)
{
    const QDateTime start = candidate.startedAt.value_or(importedAt);
    const ImportedTranscript &transcript = candidate.transcript;
    QString digest = FirefliesPastCalls::importDigest(
        sourceName, candidate.speakers(), transcript.utterances.size(), candidate.durationSeconds);
    if (transcript.utterances.isEmpty())
        digest += u" · notes only, no transcript in the export"_s;
    SavedSession call;
    call.id = QUuid::createUuid();
    call.title = candidate.displayTitle();
    call.startedAt = start;
    call.savedAt = importedAt;
    call.ownerAccountID = ownerID;
    call.entries = FirefliesPastCalls::transcriptEntries(transcript.utterances, start);
    if (transcript.notes && !transcript.notes->isEmpty())
        call.contextNotes = sourceName + u" notes:\n"_s + *transcript.notes;
    call.digest = digest;
    call.importOrigin = ImportedCallOrigin { candidate.tool, candidate.sourceID, candidate.sourceFileName, batchID,
        candidate.durationSeconds, importedAt };
    return call;
}

} // namespace velmora::HistoryImportSessionBuilder
