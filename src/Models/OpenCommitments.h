#pragma once

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace velmora {

struct SavedSession;

// The action items of the saved calls' follow-ups as open commitments, the promises made in more
// than one call, and the loose comparison of short titles (promises, meetings, calls): word sets
// without the words every meeting title shares. Pure; any thread.
namespace OpenCommitments {

struct Commitment
{
    QString title;
    // Absent when the item has none or an empty one.
    std::optional<QString> owner;
    std::optional<QString> due;
    QUuid sessionID;
    QString sessionTitle;
    // The start of the call the promise was made in.
    QDateTime promisedAt;
    double score = 0;

    bool operator==(const Commitment &) const = default;
};

struct RepeatedPromise
{
    // Of the latest commitment; the owner of the latest one that has an owner.
    QString title;
    std::optional<QString> owner;
    // Distinct calls, at least two.
    qint64 count = 0;
    QDateTime firstPromisedAt;
    QDateTime lastPromisedAt;
    // One per commitment, oldest first.
    QStringList sessionTitles;

    bool operator==(const RepeatedPromise &) const = default;
};

// One per action item of every call's follow-up, in call and item order; nothing filtered.
QList<Commitment> all(const QList<SavedSession> &sessions);
// Commitments of equal title key made in two or more calls: most calls first, then the most
// recently repeated; equal ones by key.
QList<RepeatedPromise> repeatedPromises(const QList<SavedSession> &sessions);

// Lower-cased, without characters other than letters, digits and white space, runs of white
// space made one blank, trimmed.
QString key(const QString &title);
const QSet<QString> &titleStopwords();
// The words of the title's key, without the stop words.
QSet<QString> titleWords(const QString &title);
// Shared words over all distinct words of both sets reach `threshold`; never with an empty set.
bool wordSetsMatch(const QSet<QString> &first, const QSet<QString> &second, double threshold);
// wordSetsMatch of the two titles' words.
bool titlesMatch(const QString &first, const QString &second, double threshold);

} // namespace OpenCommitments

} // namespace velmora
