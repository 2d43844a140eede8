/*
 * Searches transcript lines for two kinds of gap by comparing sets of significant words, and
 * returns a suggestion card for each. For figures, a pattern pulls the numbers out of a line, each
 * is paired with the words just before it, and mentions from all lines are then compared two by
 * two. For questions, each line ending in a question mark is compared with the lines that follow
 * it. Nothing is kept between calls apart from the compiled pattern, so the result depends on the
 * lines passed in and their order.
 */
#include "Models/AI/LocalBlindSpots.h"

#include "Models/AI/NumbersGuard.h"
#include "Models/AI/ReflectionCritics.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr qsizetype localContextWords = 5;
constexpr qsizetype localSharedContextWords = 2;
constexpr qsizetype localFollowingLines = 6;
constexpr qsizetype localQuestionMinimumWords = 3;
constexpr qsizetype localAnswerSharedWords = 2;
constexpr qsizetype localQuestionTitleCharacters = 80;

// Sets hold each word once, so the count is the same whichever set comes first.
qsizetype localShared(const QSet<QString> &a, const QSet<QString> &b)
{
    return std::count_if(a.cbegin(), a.cend(), [&](const QString &word) { return b.contains(word); });
}

// The words of `prefix`, split at every character that is not a letter.
QStringList localWordsOf(const QString &prefix)
{
    QStringList words;
    QString word;
    for (qsizetype i = 0; i < prefix.size();) {
        // Joins a surrogate pair into one code point, so a letter beyond U+FFFF is tested as a
        // letter instead of splitting the word.
        const char32_t scalar = prefix.at(i).isHighSurrogate() && i + 1 < prefix.size()
            ? QChar::surrogateToUcs4(prefix.at(i), prefix.at(i + 1))
            : prefix.at(i).unicode();
        const qsizetype units = scalar > 0xFFFF ? 2 : 1;
        if (QChar::isLetter(scalar)) {
            word.append(QStringView(prefix).mid(i, units));
        } else if (!word.isEmpty()) {
            words.append(word);
            word.clear();
        }
        i += units;
    }
    // A word that runs to the end of the prefix has no separator after it to trigger the append
    // above.
    if (!word.isEmpty())
        words.append(word);
    return words;
}

// Cuts at the last space within the first 80 characters so that no word is split; a cut without a
// space is kept whole. The ellipsis comes on top of the limit.
QString localQuestionTitle(const QString &line)
{
    if (text::characterCount(line) <= localQuestionTitleCharacters)
        return line;
    QString cut = text::prefixCharacters(line, localQuestionTitleCharacters);
    if (const qsizetype space = cut.lastIndexOf(u' '); space >= 0)
        cut.truncate(space);
    return cut + u"…"_s;
}

} // namespace

const QRegularExpression &LocalBlindSpots::numberPattern()
{
    // The \b after a letter suffix keeps "5 kids" from being read as "5 k". The optional space is
    // still taken, so the match there is "5 " and figures() trims it for display. The static is
    // compiled on the first call and shared afterwards.
    static const QRegularExpression pattern(u"[$€£]?\\d[\\d,]*(?:\\.\\d+)?\\s?(?:%|k\\b|m\\b|mm\\b|bn\\b)?"_s,
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

QStringList LocalBlindSpots::orderedNumbers(const QString &line)
{
    QStringList numbers;
    for (auto match = numberPattern().globalMatch(line); match.hasNext();)
        numbers.append(match.next().captured());
    return numbers;
}

QList<LocalBlindSpots::FigureMention> LocalBlindSpots::figures(const QString &line)
{
    QList<FigureMention> mentions;
    for (const QString &number : orderedNumbers(line)) {
        const QString prefix = line.left(std::max<qsizetype>(0, line.indexOf(number)));
        // Splitting at non-letters drops earlier figures from the context: for the 12% in "revenue
        // grew 10% to 12%" the words are revenue, grew and to.
        const QStringList words = localWordsOf(prefix);
        const QStringList last = words.mid(std::max<qsizetype>(0, words.size() - localContextWords));
        mentions.append(FigureMention { .display = text::trimmedSpacesAndTabs(number),
            .canonical = NumbersGuard::canonical(number),
            .context = ReflectionCritics::significantWords(last.join(u' ')),
            .line = line });
    }
    return mentions;
}

QList<Suggestion> LocalBlindSpots::conflictingFigures(const QStringList &lines)
{
    QList<FigureMention> kept;
    // Keeps mentions with a percent or currency sign; a bare count such as "12" is too ambiguous
    // to set against another.
    for (const QString &line : lines)
        for (const FigureMention &mention : figures(line))
            if (mention.display.contains(u'%') || mention.display.contains(u'$') || mention.display.contains(u"€"_s)
                || mention.display.contains(u"£"_s))
                kept.append(mention);

    QList<Suggestion> cards;
    QSet<QString> keys;
    for (qsizetype a = 0; a < kept.size(); ++a) {
        for (qsizetype b = a + 1; b < kept.size(); ++b) {
            const FigureMention &first = kept[a];
            const FigureMention &second = kept[b];
            // Equal canonical values agree, however differently they were written.
            if (first.canonical == second.canonical)
                continue;
            QStringList shared;
            for (const QString &word : first.context)
                if (second.context.contains(word))
                    shared.append(word);
            if (shared.size() < localSharedContextWords)
                continue;
            // QSet has no fixed order, so the words are sorted to give the same title and key on
            // every run.
            std::sort(shared.begin(), shared.end(),
                [](const QString &x, const QString &y) { return text::compareByScalars(x, y) < 0; });
            const QString words = shared.join(u' ');
            QStringList values { first.canonical, second.canonical };
            // Sorting makes the key independent of which value came first: A then B and B then A
            // both give "A|B#words". The shared words are part of the key, so the same two values
            // under other words still get their own card.
            std::sort(values.begin(), values.end(),
                [](const QString &x, const QString &y) { return text::compareByScalars(x, y) < 0; });
            const QString key = values.join(u'|') + u'#' + words;
            if (keys.contains(key))
                continue;
            keys.insert(key);
            cards.append(Suggestion {
                .title = words + u" was given as "_s + first.display + u" and "_s + second.display,
                .detail = u"Two different values for the same figure went unchallenged. Whichever is wrong is now in "
                          u"someone's notes."_s,
                .kind = SuggestionKind::risk,
                .evidence = first.line,
                .claim = u"The room is working from two numbers for "_s + words + u"."_s,
                .cheapTest = u"Ask which of "_s + first.display + u" and "_s + second.display
                    + u" is current, and where it came from."_s,
                .costOfMissing = u"A decision priced off the wrong one."_s,
            });
        }
    }
    return cards;
}

QList<Suggestion> LocalBlindSpots::unansweredQuestions(const QStringList &lines)
{
    QList<Suggestion> cards;
    // Each judged line has all six followers: with ten lines, indexes 0 to 3 are judged, and with
    // six or fewer the loop does not run. This also keeps lines[next] below within range.
    for (qsizetype k = 0; k + localFollowingLines < lines.size(); ++k) {
        const QString &line = lines[k];
        if (!line.endsWith(u'?'))
            continue;
        const QSet<QString> question = ReflectionCritics::significantWords(line);
        if (question.size() < localQuestionMinimumWords)
            continue;
        bool answered = false;
        // Each following line is tested on its own; one shared word in each of two lines does not
        // add up to an answer.
        for (qsizetype next = k + 1; next <= k + localFollowingLines && !answered; ++next)
            answered
                = localShared(question, ReflectionCritics::significantWords(lines[next])) >= localAnswerSharedWords;
        if (answered)
            continue;
        // The title may be shortened, while the evidence keeps the full line.
        cards.append(Suggestion {
            .title = u"No answer came back to: "_s + localQuestionTitle(line),
            .detail = u"The conversation moved on and never returned to it."_s,
            .kind = SuggestionKind::question,
            .evidence = line,
        });
    }
    return cards;
}

} // namespace velmora
