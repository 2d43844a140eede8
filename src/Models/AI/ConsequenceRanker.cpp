/*
 * Scores a line of text by plain word matching, with no state beyond the word lists and patterns,
 * which are built once on first use. The score starts from a base; high-stakes stems add to it one
 * by one, while housekeeping, money, dates and commitments each count at most once. All matching
 * runs on one lower-cased copy of the text.
 */
#include "Models/AI/ConsequenceRanker.h"

#include "Platform/Text/UnicodeText.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

const QStringList &consequenceHighStakes()
{
    // Stems are matched as substrings of lower-cased text, so they must be lower case, and a cut
    // stem covers its endings: "migrat" finds both "migrate" and "migration".
    static const QStringList stems { u"cancel"_s, u"sunset"_s, u"deprecat"_s, u"shut down"_s, u"hire"_s, u"layoff"_s,
        u"headcount"_s, u"breach"_s, u"credential"_s, u"leak"_s, u"security"_s, u"incident"_s, u"rotate"_s, u"migrat"_s,
        u"architecture"_s, u"rewrite"_s, u"pivot"_s, u"launch"_s, u"ship date"_s, u"slip"_s, u"contract"_s,
        u"renewal"_s, u"churn"_s, u"refund"_s };
    return stems;
}

const QStringList &consequenceHousekeeping()
{
    static const QStringList stems { u"ooo"_s, u"pto"_s, u"vacation"_s, u"out of office"_s, u"reschedul"_s,
        u"moves to"_s, u"shortens to"_s, u"rename"_s, u"circle back"_s, u"lunch"_s, u"coffee"_s, u"birthday"_s };
    return stems;
}

QRegularExpression consequencePattern(const QString &pattern)
{
    return QRegularExpression(
        pattern, QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
}

} // namespace

int ConsequenceRanker::score(const QString &text)
{
    static const QRegularExpression money
        = consequencePattern(u"[$€£]\\s?\\d|\\b\\d+(\\.\\d+)?\\s?(k|m|mm|%|percent)\\b"_s);
    static const QRegularExpression date = consequencePattern(u"\\b(january|february|march|april|may|june|july|"
                                                              u"august|september|october|november|december|"
                                                              u"q[1-4]|eow|eom|today|tomorrow)\\b"_s);
    static const QRegularExpression commitment
        = consequencePattern(u"\\b(decided|agreed|will|we're going|moving to|committing)\\b"_s);

    const QString lower = text::lowercased(text);
    int value = 10;
    // A stem counts once however often it occurs. "We will cancel lunch tomorrow" gives 10 + 20
    // (cancel) - 8 (lunch) + 5 (tomorrow) + 3 (will) = 30.
    for (const QString &stem : consequenceHighStakes())
        if (lower.contains(stem))
            value += 20;
    const QStringList &housekeeping = consequenceHousekeeping();
    if (std::any_of(
            housekeeping.cbegin(), housekeeping.cend(), [&](const QString &stem) { return lower.contains(stem); }))
        value -= 8;
    if (money.match(lower).hasMatch())
        value += 8;
    if (date.match(lower).hasMatch())
        value += 5;
    if (commitment.match(lower).hasMatch())
        value += 3;
    return std::max(0, value);
}

} // namespace velmora
