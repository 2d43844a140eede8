/*
 * Flattens the follow-ups of saved calls into commitments, finds promises repeated across calls,
 * and compares titles loosely by their words. key() is the basis of the last two:
 * repeatedPromises() groups by the whole key, while titleWords() splits it and drops the stop
 * words before wordSetsMatch() compares the sets. A change to what key() keeps thus shifts
 * grouping and matching alike.
 */
#include "Models/OpenCommitments.h"

#include "Models/Persistence/SavedSession.h"
#include "Platform/Text/UnicodeText.h"

#include <QHash>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::OpenCommitments {

QString key(const QString &title)
{
    // Full case mapping, the same in every locale; ASCII needs no table.
    const bool ascii = std::all_of(title.cbegin(), title.cend(), [](QChar c) { return c.unicode() < 0x80; });
    const QString lower = ascii ? title.toLower() : text::lowercased(title);
    // Letters and numbers kept, white space runs made one blank, everything else dropped: one pass
    // instead of two expressions, as every saved call's promises are keyed.
    QString key;
    key.reserve(lower.size());
    // White space is only remembered here and written before the next kept character, so the key
    // never starts or ends with a blank: " Send  the Q3-report! " becomes "send the q3report".
    bool blank = false;
    for (qsizetype i = 0; i < lower.size();) {
        char32_t codePoint = lower.at(i).unicode();
        qsizetype width = 1;
        // A surrogate pair is classified as one code point and copied as two units. A lone
        // surrogate is neither letter nor space and is dropped.
        if (QChar::isHighSurrogate(codePoint) && i + 1 < lower.size() && lower.at(i + 1).isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(lower.at(i), lower.at(i + 1));
            width = 2;
        }
        if (QChar::isLetterOrNumber(codePoint)) {
            if (blank && !key.isEmpty())
                key += u' ';
            blank = false;
            key.append(lower.constData() + i, width);
        } else if (QChar::isSpace(codePoint)) {
            blank = true;
        }
        i += width;
    }
    return key;
}

const QSet<QString> &titleStopwords()
{
    // These are looked up with words out of key(), so entries must be lower case and free of
    // punctuation: "1:1" arrives as "11", "follow-up" as "followup".
    static const QSet<QString> words { u"the"_s, u"a"_s, u"an"_s, u"and"_s, u"or"_s, u"of"_s, u"for"_s, u"with"_s,
        u"to"_s, u"on"_s, u"in"_s, u"meeting"_s, u"call"_s, u"sync"_s, u"weekly"_s, u"daily"_s, u"monthly"_s,
        u"standup"_s, u"review"_s, u"catch"_s, u"up"_s, u"chat"_s, u"1on1"_s, u"11"_s, u"session"_s, u"followup"_s,
        u"follow"_s, u"check"_s };
    return words;
}

QSet<QString> titleWords(const QString &title)
{
    QSet<QString> words;
    for (const QString &word : key(title).split(u' ', Qt::SkipEmptyParts))
        if (!titleStopwords().contains(word))
            words.insert(word);
    return words;
}

bool titlesMatch(const QString &first, const QString &second, double threshold)
{
    return wordSetsMatch(titleWords(first), titleWords(second), threshold);
}

bool wordSetsMatch(const QSet<QString> &a, const QSet<QString> &b, double threshold)
{
    // A title of stop words alone, such as "Weekly sync", has an empty set and matches nothing,
    // not even itself. The check also keeps 0 / 0 out of the division below.
    if (a.isEmpty() || b.isEmpty())
        return false;
    // intersect() and unite() modify the set they are called on, hence the copies. {budget, q3}
    // and {budget, q4} share 1 of 3 words, about 0.33.
    const double shared = double(QSet<QString>(a).intersect(b).size());
    const double all = double(QSet<QString>(a).unite(b).size());
    return shared / all >= threshold;
}

namespace {

// Turns an empty string into none, so repeatedPromises() need only test whether an owner is
// present.
std::optional<QString> nonEmpty(const std::optional<QString> &value)
{
    if (!value || value->isEmpty())
        return std::nullopt;
    return value;
}

} // namespace

QList<Commitment> all(const QList<SavedSession> &sessions)
{
    QList<Commitment> commitments;
    for (const SavedSession &session : sessions) {
        if (!session.followUp)
            continue;
        const QString sessionTitle = session.displayTitle();
        for (const SavedActionItem &item : session.followUp->actionItems)
            commitments.append({ item.title, nonEmpty(item.owner), nonEmpty(item.due), session.id, sessionTitle,
                session.startedAt, item.score });
    }
    return commitments;
}

QList<RepeatedPromise> repeatedPromises(const QList<SavedSession> &sessions)
{
    QHash<QString, QList<Commitment>> byKey;
    QStringList keys; // first-seen order, for a stable tie-break below
    for (Commitment &commitment : all(sessions)) {
        // Computed before the commitment is moved into its group, after which its title can no
        // longer be relied on.
        const QString titleKey = key(commitment.title);
        auto found = byKey.find(titleKey);
        if (found == byKey.end()) {
            keys.append(titleKey);
            found = byKey.insert(titleKey, {});
        }
        found->append(std::move(commitment));
    }

    struct Keyed
    {
        QString key;
        RepeatedPromise promise;
    };
    QList<Keyed> results;
    for (const QString &titleKey : std::as_const(keys)) {
        QList<Commitment> &group = byKey[titleKey];
        // Most promises stand once: no set of calls for them.
        if (group.size() < 2 || std::all_of(group.cbegin(), group.cend(), [&](const Commitment &c) {
                return c.sessionID == group.constFirst().sessionID;
            }))
            continue;
        // Two items of equal key in one call count once here but both stay in the group, so count
        // can be smaller than the number of sessionTitles.
        QSet<QUuid> calls;
        for (const Commitment &commitment : std::as_const(group))
            calls.insert(commitment.sessionID);
        // The first and last entries read below rely on this order. Commitments with equal start
        // times keep the order all() gave them.
        std::stable_sort(group.begin(), group.end(),
            [](const Commitment &a, const Commitment &b) { return a.promisedAt < b.promisedAt; });
        RepeatedPromise promise;
        promise.title = group.constLast().title;
        // Walks back from the newest, so an earlier owner is used when the latest commitment names
        // none; without any owner the field stays empty.
        for (auto it = group.crbegin(); it != group.crend(); ++it) {
            if (it->owner) {
                promise.owner = it->owner;
                break;
            }
        }
        promise.count = calls.size();
        promise.firstPromisedAt = group.constFirst().promisedAt;
        promise.lastPromisedAt = group.constLast().promisedAt;
        for (const Commitment &commitment : std::as_const(group))
            promise.sessionTitles.append(commitment.sessionTitle);
        results.append({ titleKey, std::move(promise) });
    }
    // Each key occurs once in results, which lets the key comparison settle promises equal in
    // count and last date. The hash's own order plays no part.
    std::sort(results.begin(), results.end(), [](const Keyed &a, const Keyed &b) {
        if (a.promise.count != b.promise.count)
            return a.promise.count > b.promise.count;
        if (a.promise.lastPromisedAt != b.promise.lastPromisedAt)
            return a.promise.lastPromisedAt > b.promise.lastPromisedAt;
        return text::compareByScalars(a.key, b.key) < 0;
    });
    QList<RepeatedPromise> promises;
    for (Keyed &keyed : results)
        promises.append(std::move(keyed.promise));
    return promises;
}

} // namespace velmora::OpenCommitments
