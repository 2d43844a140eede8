#include "Models/HistoryImport/HistoryImportSessionBuilder.h"

#include "Models/HistoryImport/FirefliesPastCalls.h"
#include "Models/OpenCommitments.h"
#include "Platform/Text/UnicodeText.h"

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

bool duplicates(const HistoryImportCandidate &candidate, const HistoryImportCandidate &kept)
{
    if (candidate.sourceID && kept.sourceID && candidate.tool == kept.tool)
        return *candidate.sourceID == *kept.sourceID;
    return candidate.startedAt && kept.startedAt && startsWithin(*candidate.startedAt, *kept.startedAt, 7200)
        && normalizedTitle(candidate.title) == normalizedTitle(kept.title);
}

} // namespace

QString normalizedTitle(const QString &title)
{
    const QString lower = text::lowercased(title);
    QString spaced;
    for (const char32_t scalar : lower.toUcs4())
        spaced += isAlphanumeric(scalar) ? QString::fromUcs4(&scalar, 1) : u" "_s;
    const QString key = spaced.split(u' ', Qt::SkipEmptyParts).join(u' ');
    return key.isEmpty() ? lower : key;
}

QList<HistoryImportCandidate> deduplicated(const QList<HistoryImportCandidate> &candidates)
{
    QList<HistoryImportCandidate> kept;
    for (const HistoryImportCandidate &candidate : candidates) {
        const bool repeated = std::any_of(kept.begin(), kept.end(),
            [&candidate](const HistoryImportCandidate &earlier) { return duplicates(candidate, earlier); });
        if (!repeated)
            kept.append(candidate);
    }
    return kept;
}

HistoryImportDisposition disposition(const HistoryImportCandidate &candidate, const QList<SavedSession> &sessions)
{
    if (candidate.sourceID) {
        for (const SavedSession &saved : sessions) {
            const auto &origin = saved.importOrigin;
            if (origin && origin->tool == candidate.tool && origin->sourceID == candidate.sourceID)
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
