/*
 * Drops cards whose title brings nothing new compared with a transcript. The transcript is cut
 * into lines without prefixes, questions are picked out of those lines, and both become sets of
 * significant words. Each title is reduced to such a set too and tested by its share of common
 * words against every line and every question. The word sets can be prepared once and reused, and
 * the overload that takes a transcript simply prepares them before calling the other.
 */
#include "Models/AI/SuggestionNovelty.h"

#include "Models/AI/ReflectionCritics.h"
#include "Platform/Text/UnicodeText.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr double noveltyRestatementShare = 0.8;
constexpr qsizetype noveltyRestatementMinimumWords = 3;
constexpr double noveltyRepeatedQuestionShare = 0.7;
constexpr qsizetype noveltyQuestionMinimumCharacters = 9;

// Counts the common words by walking the smaller set and looking each word up in the larger, so
// the argument order affects neither result nor cost.
qsizetype noveltyOverlap(const QSet<QString> &a, const QSet<QString> &b)
{
    const QSet<QString> &small = a.size() <= b.size() ? a : b;
    const QSet<QString> &large = a.size() <= b.size() ? b : a;
    return std::count_if(small.cbegin(), small.cend(), [&](const QString &word) { return large.contains(word); });
}

QList<QSet<QString>> noveltyWordSets(const QStringList &texts)
{
    QList<QSet<QString>> sets;
    sets.reserve(texts.size());
    for (const QString &text : texts)
        sets.append(ReflectionCritics::significantWords(text));
    return sets;
}

// The share is measured against the title alone, so a long line can restate a short title. A title
// of five words with four of them in one line reaches 0.8 and counts as restated; three of five
// does not. Words spread over several lines are not added up.
bool noveltyRestates(const QSet<QString> &title, const QList<QSet<QString>> &lines)
{
    if (title.size() < noveltyRestatementMinimumWords)
        return false;
    return std::any_of(lines.cbegin(), lines.cend(), [&](const QSet<QString> &line) {
        return !line.isEmpty() && double(noveltyOverlap(line, title)) / double(title.size()) >= noveltyRestatementShare;
    });
}

// The share may be reached from either side, so a long title that contains a short question is
// caught as well. Three shared words out of a title of eight give 0.375, but out of a question of
// four they give 0.75, which is a repeat.
bool noveltyRepeats(const QSet<QString> &title, const QList<QSet<QString>> &questions)
{
    if (title.isEmpty())
        return false;
    return std::any_of(questions.cbegin(), questions.cend(), [&](const QSet<QString> &question) {
        if (question.isEmpty())
            return false;
        const double shared = double(noveltyOverlap(question, title));
        return shared / double(title.size()) >= noveltyRepeatedQuestionShare
            || shared / double(question.size()) >= noveltyRepeatedQuestionShare;
    });
}

// Text collects until a sentence mark, and only a question mark turns it into a question. "Fine.
// Who owns the budget?" yields "Who owns the budget?". The buffer starts anew on each line, so a
// question broken over two lines keeps only its last part.
QStringList noveltyQuestionsOf(const QStringList &lines)
{
    QStringList questions;
    for (const QString &line : lines) {
        QString sentence;
        for (const QChar unit : line) {
            if (unit == u'?') {
                const QString asked = text::trimmedSpacesAndTabs(sentence);
                if (text::characterCount(asked) >= noveltyQuestionMinimumCharacters)
                    questions.append(asked + u'?');
                sentence.clear();
            } else if (unit == u'.' || unit == u'!') {
                sentence.clear();
            } else {
                sentence.append(unit);
            }
        }
    }
    return questions;
}

} // namespace

QStringList SuggestionNovelty::comparableLines(const QString &text)
{
    static const QRegularExpression clockTime(
        u"^\\d{1,2}:\\d{2}(:\\d{2})?\\s+"_s, QRegularExpression::UseUnicodePropertiesOption);
    QStringList lines;
    for (const QString &piece : text.split(u'\n')) {
        QString line = text::trimmedSpacesAndTabs(piece);
        if (line.isEmpty())
            continue;
        // The bracket goes first because a clock time may follow it: "[mic] 12:30 Hello" becomes
        // "12:30 Hello" and then "Hello". A bracket that is never closed stays in the line.
        if (line.startsWith(u'[')) {
            if (const qsizetype close = line.indexOf(u']'); close >= 0)
                line = text::trimmedSpacesAndTabs(line.mid(close + 1));
        }
        // The cheap digit test spares most other lines the regular expression, which needs a digit
        // at the start anyway.
        if (!line.isEmpty() && line.front().isDigit())
            line.remove(clockTime);
        if (!line.isEmpty())
            lines.append(line);
    }
    return lines;
}

QStringList SuggestionNovelty::askedQuestions(const QString &transcript)
{
    return noveltyQuestionsOf(comparableLines(transcript));
}

bool SuggestionNovelty::restatesTranscript(const QString &title, const QString &transcript)
{
    return noveltyRestates(
        ReflectionCritics::significantWords(text::trimmed(title)), noveltyWordSets(comparableLines(transcript)));
}

bool SuggestionNovelty::repeatsAskedQuestion(const QString &title, const QString &transcript)
{
    return noveltyRepeats(ReflectionCritics::significantWords(title), noveltyWordSets(askedQuestions(transcript)));
}

QList<Suggestion> SuggestionNovelty::novel(const QList<Suggestion> &cards, const QString &transcript)
{
    if (text::isBlank(transcript) || cards.isEmpty())
        return cards;
    return novel(cards, transcriptWords(transcript));
}

SuggestionNovelty::TranscriptWords SuggestionNovelty::transcriptWords(const QString &transcript)
{
    // The lines are split once and serve both sets.
    const QStringList lines = comparableLines(transcript);
    return TranscriptWords { noveltyWordSets(lines), noveltyWordSets(noveltyQuestionsOf(lines)) };
}

QList<Suggestion> SuggestionNovelty::novel(const QList<Suggestion> &cards, const TranscriptWords &words)
{
    if (words.lines.isEmpty())
        return cards;
    QList<Suggestion> kept;
    for (const Suggestion &card : cards) {
        const QSet<QString> title = ReflectionCritics::significantWords(text::trimmed(card.title));
        if (!noveltyRestates(title, words.lines) && !noveltyRepeats(title, words.questions))
            kept.append(card);
    }
    return kept;
}

} // namespace velmora
