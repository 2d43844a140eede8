#pragma once

#include "Context/LiveHistoryContextService.h"
#include "Models/Persistence/SavedSession.h"
#include "Models/TranscriptEntry.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

// Which of the owner's saved calls to propose as context for the live call, and why. Pure and
// thread-safe: the store runs it off the main thread. Lengths count user-perceived characters.
namespace velmora::LiveHistorySuggestions {

inline constexpr qsizetype queryLimit = 6'000; // the live title and goal, and the live transcript tail
inline constexpr qsizetype candidateTitleLimit = 6'000;
inline constexpr qsizetype candidateTextLimit = 3'000; // a saved call's goal, and its transcript tail
inline constexpr double titleMatchThreshold = 0.34;
inline constexpr qsizetype maximumSuggestions = 3;
inline constexpr qsizetype maximumSharedWords = 3;

// A saved call as the ranking reads it: its words, made once per version of the call.
struct Candidate
{
    QUuid id;
    QString displayTitle;
    QDateTime startedAt;
    QSet<QString> words; // of its title, goal and transcript tail
    QSet<QString> titleWords; // as OpenCommitments compares titles

    bool operator==(const Candidate &) const = default;

    // `transcriptTail` is transcriptTail(lines, candidateTextLimit) of its lines.
    static Candidate of(const QUuid &id, const QString &displayTitle, const QString &goal, const QDateTime &startedAt,
        const QString &transcriptTail);
};

// The words worth comparing: lower case, letters and numbers only, more than two characters,
// starting with a letter, no stop word (English and Russian).
QSet<QString> tokens(const QString &text);
// The newest text of the lines, at most `limit` characters of line text plus one space between
// lines, oldest first; reads no line older than the limit reaches.
QString transcriptTail(const QList<TranscriptEntry> &lines, qsizetype limit);
// Longer words first; words of one length in ascending order.
QStringList bySpecificity(const QSet<QString> &words);

// At most three of `candidates` for the live call with this title, goal and transcript tail, best
// first: a matching title or a shared word qualifies; shared title and goal words weigh most,
// then words of the live transcript, then recency.
QList<LiveHistoryContextService::Suggestion> ranked(const QString &meetingTitle, const QString &goal,
    const QString &liveTranscriptTail, const QList<Candidate> &candidates, const QDateTime &now);
// The same over whole saved calls: those `ownerID` may see, without the live call itself.
QList<LiveHistoryContextService::Suggestion> suggestions(const QUuid &currentSessionID, const QString &meetingTitle,
    const QString &goal, const QList<TranscriptEntry> &transcript, const QList<SavedSession> &sessions,
    const QString &ownerID, const QDateTime &now);

} // namespace velmora::LiveHistorySuggestions
