/*
 * Tests the filter that keeps briefing entries only when their quote occurs in the transcript, and
 * the sentences shown when a briefing fails. A Transcript is prepared once and then passed to the
 * item, action, coaching and chapter builders, which return optionals so that an entry can be
 * dropped. The message functions receive the current time as an argument, so their results do not
 * hang on the clock.
 */
#include "Models/AI/LiveSummaryEvidence.h"
#include "Models/AI/LiveSummaryFailure.h"
#include "Platform/Async/Errors.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

TEST(LiveSummaryEvidence, aQuoteIsEvidenceWhenItsWordsStandInTheTranscript)
{
    const QString transcript
        = u"You: We agreed to  launch\non Friday.\nThem: Бюджет утвердили, окей."_s + QString(8000, u'x');
    const LiveSummaryEvidence::Transcript evidence(transcript);
    struct Case
    {
        QString quote;
        bool evidence;
    };
    // Matching ignores case, also in Cyrillic, and treats a run of blanks as one space, so "launch
    // on\tfriday" meets "launch\non Friday". Punctuation counts: the extra comma in the third
    // quote makes it fail. Blank and empty quotes are refused, although an empty string is
    // formally contained in any text.
    const Case cases[] = {
        { u"WE AGREED to launch on\tfriday"_s, true },
        { u"бюджет УТВЕРДИЛИ"_s, true },
        { u"We agreed, to launch"_s, false },
        { u"friday. bюджет"_s, false },
        { u"Friday. Бюджет"_s, false }, // the next line's speaker label stands between
        { u"friday. them: бюджет"_s, true },
        { u"  \n "_s, false },
        { QString(), false },
    };
    for (const Case &test : cases) {
        EXPECT_EQ(evidence.contains(test.quote), test.evidence) << test.quote.toStdString();
        EXPECT_EQ(LiveSummaryEvidence::containsEvidence(test.quote, transcript), test.evidence);
    }
}

TEST(LiveSummaryEvidence, linesAreTrimmedAndKeptOnlyWithTextAndEvidence)
{
    const LiveSummaryEvidence::Transcript evidence(u"You: the owner is Dana"_s);
    // Both texts are stored trimmed, and the quote keeps its own spelling, "dana", instead of
    // taking the transcript's "Dana".
    EXPECT_EQ(LiveSummaryEvidence::item(u" Dana owns it "_s, u" owner is dana "_s, evidence),
        (LiveSummaryItem { u"Dana owns it"_s, u"owner is dana"_s }));
    EXPECT_FALSE(LiveSummaryEvidence::item(u"  "_s, u"owner"_s, evidence));
    EXPECT_FALSE(LiveSummaryEvidence::item(u"text"_s, u"nobody"_s, evidence));
    // A missing rationale becomes an empty string, whereas coaching without its second text is
    // dropped altogether.
    EXPECT_EQ(LiveSummaryEvidence::action(u"Ask"_s, std::nullopt, u"owner"_s, evidence)->rationale, QString());
    // The last argument is trimmed and lower-cased, so " Self " is stored as "self".
    EXPECT_EQ(LiveSummaryEvidence::coaching(u"Ask"_s, u" why "_s, u"owner"_s, u" Self "_s, evidence),
        (LiveSummaryCoaching { u"Ask"_s, u"why"_s, u"owner"_s, u"self"_s }));
    EXPECT_FALSE(LiveSummaryEvidence::coaching(u"Ask"_s, std::nullopt, u"owner"_s, u"them"_s, evidence));
    EXPECT_FALSE(LiveSummaryEvidence::chapter(u"Owner"_s, u"  "_s, u"owner"_s, evidence));
    EXPECT_TRUE(LiveSummaryEvidence::chapter(u"Owner"_s, u"Dana"_s, u"owner"_s, evidence));
}

TEST(LiveSummaryTexts, everyFailureHasItsSentence)
{
    // Starting from local noon keeps the time one hour later on the same local day, which the
    // time-only sentence below depends on.
    const QDateTime now = QDateTime(QDate(2026, 1, 5), QTime(12, 0)).toUTC();
    struct Case
    {
        LiveSummaryFailure failure;
        QString text;
    };
    const QString generic = u"The briefing could not be refreshed."_s;
    // The kind of failure decides before the status number: policyLimited carries 503 yet gets the
    // generic sentence, while http(503) has its own. Of the plain statuses, 500 falls through to
    // the generic text.
    const Case cases[] = {
        { LiveSummaryFailure::cadenceLimited(std::nullopt), u"Live Summary is cooling down. Try again shortly."_s },
        { LiveSummaryFailure::policyLimited(std::nullopt, std::nullopt, 503, 60), generic },
        { LiveSummaryFailure::http(401), u"Sign in to use the live briefing."_s },
        { LiveSummaryFailure::http(403), u"Sign in to use the live briefing."_s },
        { LiveSummaryFailure::http(503), u"The briefing is temporarily unavailable. Please try again shortly."_s },
        { LiveSummaryFailure::http(500), generic },
        { LiveSummaryFailure::noBackend(), u"No backend is configured, so the briefing cannot run."_s },
        { LiveSummaryFailure::notSignedIn(), u"Sign in to use the live briefing."_s },
        { LiveSummaryFailure::unsupportedAnalysisProfile(),
            u"This version of Live Summary doesn't support that lens or language yet. Your last briefing is still shown."_s },
    };
    for (const Case &test : cases)
        EXPECT_EQ(LiveSummaryTexts::message(test.failure, now), test.text);
    EXPECT_EQ(LiveSummaryTexts::message(TimeoutError(), now), generic);
    // Equality has to include the status, not just the kind of failure.
    EXPECT_EQ(LiveSummaryFailure::http(401), LiveSummaryFailure::http(401));
    EXPECT_FALSE(LiveSummaryFailure::http(401) == LiveSummaryFailure::http(403));

    const QDateTime later = now.addSecs(3600);
    // The expected text uses the machine's own locale and time zone, as the message does, so no
    // fixed clock format is assumed.
    const QString time = QLocale().toString(later.toLocalTime().time(), QLocale::ShortFormat);
    EXPECT_EQ(LiveSummaryTexts::cooldownMessage(later, u"Wait"_s, now), u"Wait. Try again after "_s + time + u"."_s);
    const QDateTime tomorrow = now.addDays(1);
    // On another local day the time alone would be ambiguous, so the date comes before it.
    EXPECT_EQ(LiveSummaryTexts::cooldownMessage(tomorrow, u"Wait"_s, now),
        u"Wait. Try again after "_s + QLocale().toString(tomorrow.toLocalTime().date(), QLocale::ShortFormat) + u' '
            + QLocale().toString(tomorrow.toLocalTime().time(), QLocale::ShortFormat) + u"."_s);
}

} // namespace VELMORA_UNITY_ID
