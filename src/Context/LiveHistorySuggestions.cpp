/*
 * Scores saved calls by the words they share with the live call and returns the best few, each
 * with a reason to show. Control runs from suggestions, which drops the live call and calls the
 * owner may not see, through Candidate::of, which reduces a call to word sets, to ranked, which
 * scores and sorts. A caller that hands candidates straight to ranked has to do that filtering
 * itself. Both sides pass through tokens, so words are compared in the same form. The stop words
 * and one regular expression outlive a call, and neither changes once built.
 */
#include "Context/LiveHistorySuggestions.h"

#include "Models/OpenCommitments.h"

#include "Models/Coding/JsonCoding.h"
#include "Platform/Text/UnicodeText.h"
#include "Platform/Text/Words.h"

#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::LiveHistorySuggestions {

namespace liveHistorySuggestionsDetail {

const QSet<QString> &stopwords()
{
    // Built once; a function-local static is safe when two threads reach it first.
    static const QSet<QString> words = [] {
        // Lookups are exact and come after lower-casing, so an entry has to be lower case, and a
        // Russian word written with either е or ё needs both spellings.
        const QString list = u"the and for with that this from into about have will would could should were been "
                             u"they them your you our are but not what when where how was who why which while than "
                             u"then there these those their its his her she him had has did does because before "
                             u"after here also such some more most much many only over out off down back onto upon "
                             u"each both same other another actually already any anything anyone something someone "
                             u"everything just like really very again still even well okay yeah yes sure maybe "
                             u"perhaps basically literally obviously definitely probably kind sort thing things "
                             u"stuff lot bit guys let lets good great fine nice better best bad hard easy think "
                             u"know mean want need make made going get got say said see look take give come put "
                             u"call meeting sync weekly daily review follow up today tomorrow yesterday week month "
                             u"year next last monday tuesday wednesday thursday friday morning afternoon minutes "
                             u"hour hours что как это этот эта эти для так вот там или если тоже уже еще ещё все "
                             u"всё был была было были есть нет они она оно наш ваш его их мы который которые "
                             u"которая когда потом просто очень может можно надо нужно будет будем быть давайте "
                             u"давай сейчас здесь тут чтобы потому значит типа короче собственно вообще конечно "
                             u"про при над под без себя нас вас них хорошо хороший плохо лучше нормально понятно "
                             u"встреча встречу звонок созвон неделя сегодня завтра вчера"_s;
        QSet<QString> set;
        for (const QString &word : list.split(u' ', Qt::SkipEmptyParts))
            set.insert(word);
        // The one entry of two words, which no single word equals.
        set.insert(u"может быть"_s);
        return set;
    }();
    return words;
}

// Negative, zero or positive like strcmp. Composing both sides first makes an accented letter
// equal to the same letter written as base plus combining mark.
int compareText(const QString &a, const QString &b)
{
    return text::compareByScalars(
        a.normalized(QString::NormalizationForm_C), b.normalized(QString::NormalizationForm_C));
}

} // namespace liveHistorySuggestionsDetail

using namespace liveHistorySuggestionsDetail;

QSet<QString> tokens(const QString &text)
{
    static const QRegularExpression notWordOrSpace(
        u"[^\\p{L}\\p{N}\\s]"_s, QRegularExpression::UseUnicodePropertiesOption);
    QString cleaned = text::lowercased(text);
    // Punctuation becomes a space instead of vanishing, so it separates words: "API-v2 rollout"
    // gives "api" and "rollout", while "v2" is dropped for having only two characters.
    cleaned.replace(notWordOrSpace, u" "_s);
    QSet<QString> words;
    qsizetype start = -1;
    // Ends the word that began at `start`; -1 means none is open, so a run of several spaces adds
    // nothing.
    const auto take = [&](qsizetype end) {
        if (start < 0)
            return;
        const QString piece = cleaned.mid(start, end - start);
        start = -1;
        if (text::characterCount(piece) <= 2 || !QChar::isLetter(text::scalarAt(piece, 0).value)
            || stopwords().contains(piece))
            return;
        words.insert(piece);
    };
    for (qsizetype index = 0; index < cleaned.size(); ++index) {
        if (cleaned.at(index).isSpace())
            take(index);
        else if (start < 0)
            start = index;
    }
    // A word that reaches the end of the text has no space after it to close it.
    take(cleaned.size());
    return words;
}

QString transcriptTail(const QList<TranscriptEntry> &lines, qsizetype limit)
{
    if (limit < 1)
        return {};
    QStringList pieces;
    qsizetype budget = limit;
    // Walks from the newest line back, charging each line one extra character for the joining
    // space. With limit 10, "hello" leaves 4, an older "budget" gives its last four characters,
    // and the result "dget hello" is exactly 10 long.
    for (auto line = lines.crbegin(); line != lines.crend() && budget >= 1; ++line) {
        const QString piece = text::suffixCharacters(line->text(), budget);
        pieces.prepend(piece);
        budget -= text::characterCount(piece) + 1;
    }
    return pieces.join(u' ');
}

QStringList bySpecificity(const QSet<QString> &words)
{
    // Lengths are counted once per word here, not again at each comparison of the sort.
    QList<std::pair<qsizetype, QString>> measured;
    measured.reserve(words.size());
    for (const QString &word : words)
        measured.append({ text::characterCount(word), word });
    std::sort(measured.begin(), measured.end(), [](const auto &a, const auto &b) {
        if (a.first != b.first)
            return a.first > b.first;
        // A QSet has no fixed iteration order, so without this tie-break the words named in a
        // reason could change from run to run.
        return compareText(a.second, b.second) < 0;
    });
    QStringList ordered;
    ordered.reserve(measured.size());
    for (const auto &entry : measured)
        ordered.append(entry.second);
    return ordered;
}

Candidate Candidate::of(const QUuid &id, const QString &displayTitle, const QString &goal, const QDateTime &startedAt,
    const QString &transcriptTail)
{
    QSet<QString> words = tokens(text::suffixCharacters(displayTitle, candidateTitleLimit));
    // The title is cut separately above, so a long goal or transcript cannot push its words out.
    // The space keeps the last word of the goal from fusing with the first of the transcript.
    words.unite(tokens(text::suffixCharacters(goal, candidateTextLimit) + u' ' + transcriptTail));
    return { id, displayTitle, startedAt, words, OpenCommitments::titleWords(displayTitle) };
}

QList<LiveHistoryContextService::Suggestion> ranked(const QString &meetingTitle, const QString &goal,
    const QString &liveTranscriptTail, const QList<Candidate> &candidates, const QDateTime &now)
{
    const QSet<QString> query = tokens(text::suffixCharacters(meetingTitle + u' ' + goal, queryLimit));
    const QSet<QString> live = tokens(liveTranscriptTail);
    // With no usable word on the live side nothing is proposed, not even for an equal title: a
    // call named "Weekly sync" without goal or transcript ends here, as both words are stop words.
    if (query.isEmpty() && live.isEmpty())
        return {};

    const QSet<QString> liveTitle = OpenCommitments::titleWords(meetingTitle);

    QList<LiveHistoryContextService::Suggestion> found;
    for (const Candidate &candidate : candidates) {
        // intersect changes the set it is called on, hence the copies of the candidate's words.
        const QSet<QString> identity = QSet<QString>(candidate.words).intersect(query);
        const QSet<QString> spoken = QSet<QString>(candidate.words).intersect(live);
        const bool titleMatch = OpenCommitments::wordSetsMatch(liveTitle, candidate.titleWords, titleMatchThreshold);
        if (!titleMatch && identity.isEmpty() && spoken.isEmpty())
            continue;
        // A start later than `now` counts as age 0; a negative age would inflate the recency term,
        // and at -30 days divide by zero.
        const double ageDays = std::max(0.0, double(candidate.startedAt.secsTo(now)) / 86'400.0);
        // A word found both in the title or goal and in the live transcript earns 6 + 2. Recency
        // adds at most 1, less than one spoken word, so it only decides between calls that are
        // otherwise level. A matching title, two title or goal words, one of them also spoken, and
        // an age of 30 days give 20 + 12 + 2 + 0.5 = 34.5.
        const double score = (titleMatch ? 20.0 : 0.0) + 6.0 * double(identity.size()) + 2.0 * double(spoken.size())
            + 1.0 / (ageDays / 30.0 + 1.0);

        QStringList shared = bySpecificity(identity);
        // Title and goal words come first, and words already listed there are taken out so that
        // none is named twice.
        shared.append(bySpecificity(QSet<QString>(spoken).subtract(identity)));
        const QString top = u"shared: "_s + QStringList(shared.mid(0, maximumSharedWords)).join(u", "_s);
        QString reason;
        // The strongest ground names the reason. `shared` can be empty only beside a title match,
        // since other calls without a common word were skipped above.
        if (titleMatch)
            reason = shared.isEmpty() ? u"Same meeting thread"_s : u"Same meeting thread · "_s + top;
        else if (!identity.isEmpty())
            reason = u"Matches this call · "_s + top;
        else
            reason = u"Mentioned in this call · "_s + top;
        found.append({ candidate.id, candidate.displayTitle, reason, score });
    }
    // std::sort does not keep equal elements in order, so title and then id settle equal scores
    // and the same input gives the same list.
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) {
        if (a.score != b.score)
            return a.score > b.score;
        if (const int byTitle = compareText(a.title, b.title))
            return byTitle < 0;
        return json::uuidString(a.sessionID) < json::uuidString(b.sessionID);
    });
    if (found.size() > maximumSuggestions)
        found.resize(maximumSuggestions);
    return found;
}

QList<LiveHistoryContextService::Suggestion> suggestions(const QUuid &currentSessionID, const QString &meetingTitle,
    const QString &goal, const QList<TranscriptEntry> &transcript, const QList<SavedSession> &sessions,
    const QString &ownerID, const QDateTime &now)
{
    QList<Candidate> candidates;
    for (const SavedSession &session : sessions) {
        // Filtering comes before any text is read, so another owner's words and titles cannot
        // reach a score or a reason.
        if (session.id == currentSessionID || !LiveHistoryContextService::isVisible(session, ownerID))
            continue;
        candidates.append(Candidate::of(session.id, session.displayTitle(), session.goal, session.startedAt,
            transcriptTail(session.entries, candidateTextLimit)));
    }
    return ranked(meetingTitle, goal, transcriptTail(transcript, queryLimit), candidates, now);
}

} // namespace velmora::LiveHistorySuggestions
