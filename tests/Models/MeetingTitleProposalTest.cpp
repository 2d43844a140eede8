/*
 * Checks when a meeting title is proposed, which titles are acceptable and how an attempt is
 * logged. The poll number, the ledger of earlier looks, the current title, the transcript length
 * and the recording flag together lead to stop, wait or propose. Poll 10 is the backstop, a last
 * look with rules of its own, and a poll after it stops.
 */
#include "Models/MeetingTitleProposal.h"

#include <QLoggingCategory>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::MeetingTitleProposal;
using namespace Qt::StringLiterals;

namespace {

// Takes the title and the recording flag last, with defaults, so that a call without them
// describes an untitled meeting that is being recorded.
Decision decide(int poll, const Ledger &ledger, qint64 characters, const QString &title = {}, bool recording = true)
{
    return decision(poll, ledger, title, characters, recording);
}

// Sets all three refusal fields together so that the ledger agrees with itself: the length at the
// last refusal is the point from which new text is counted.
Ledger refusedAt(qint64 characters, int refusals = 1)
{
    Ledger ledger;
    ledger.refusals = refusals;
    ledger.charactersAtLastRefusal = characters;
    ledger.neverRefused = false;
    return ledger;
}

} // namespace

TEST(MeetingTitleProposal, proposesOnlyWhileRecordingUntitledWithEnoughTranscript)
{
    // A title of nothing but white space counts as untitled, and 400 characters is the first
    // length that is enough.
    EXPECT_TRUE(shouldPropose(u" \n"_s, 400, true));
    EXPECT_FALSE(shouldPropose({}, 399, true));
    EXPECT_FALSE(shouldPropose({}, 4000, false));
    EXPECT_FALSE(shouldPropose(u"Weekly sync"_s, 4000, true));
}

TEST(MeetingTitleProposal, decisionFollowsThePollTable)
{
    const Ledger fresh;
    Ledger backstopUsed;
    backstopUsed.backstopLooks = 1;
    Ledger failing;
    failing.failures = 4;
    const struct
    {
        const char *name;
        int poll;
        Ledger ledger;
        qint64 characters;
        QString title;
        bool recording;
        Decision expected;
    } cases[] = {
        { "not recording", 2, fresh, 1000, {}, false, Decision::stop },
        { "titled", 2, fresh, 1000, u"Acme"_s, true, Decision::stop },
        { "after the backstop", 11, fresh, 1000, {}, true, Decision::stop },
        { "short transcript", 3, fresh, 399, {}, true, Decision::wait },
        { "short transcript at the backstop", 10, fresh, 399, {}, true, Decision::stop },
        { "enough transcript", 3, fresh, 400, {}, true, Decision::propose },
        { "first poll", 0, fresh, 400, {}, true, Decision::propose },
        { "one refusal, too little new text", 4, refusedAt(500), 739, {}, true, Decision::wait },
        { "one refusal, enough new text", 4, refusedAt(500), 740, {}, true, Decision::propose },
        { "three refusals", 9, refusedAt(100, 3), 5000, {}, true, Decision::wait },
        { "two refusals still retry", 9, refusedAt(100, 2), 5000, {}, true, Decision::propose },
        { "four failures", 5, failing, 5000, {}, true, Decision::wait },
        { "three refusals at the backstop", 10, refusedAt(100, 3), 5000, {}, true, Decision::propose },
        { "backstop already used", 10, backstopUsed, 5000, {}, true, Decision::stop },
    };
    // After one refusal at 500 characters the next proposal needs 240 more, so 739 waits and 740
    // proposes. Three refusals at poll 9 wait however much text is new, yet the backstop at poll
    // 10 still proposes. A transcript of 399 characters waits at poll 3 but stops at poll 10,
    // since no later look would follow.
    for (const auto &c : cases)
        EXPECT_EQ(decide(c.poll, c.ledger, c.characters, c.title, c.recording), c.expected) << c.name;
}

TEST(MeetingTitleProposal, titlesMustBeSpecificAndFreeOfSensitiveMatters)
{
    const struct
    {
        QString title;
        bool acceptable;
    } cases[] = {
        { u"Meeting"_s, false },
        { u" calendar EVENT \n"_s, false },
        { u""_s, false },
        { u" \t "_s, false },
        { u"Salary review with Dana"_s, false },
        { u"Team layoffs Q3"_s, false },
        { u"Обсуждение зарплаты"_s, false },
        { u"Psychiatrist referral"_s, false },
        { u"Visa paperwork"_s, false },
        { u"Quarterly roadmap review"_s, true },
        { u"Meeting notes for Acme renewal"_s, true },
        { u"Релиз 2.0 🚀"_s, true },
    };
    // Letter case and surrounding white space don't rescue a generic title, but a generic word
    // inside a specific one does no harm.
    for (const auto &c : cases)
        EXPECT_EQ(isAcceptable(c.title), c.acceptable) << c.title.toStdString();
}

TEST(MeetingTitleProposal, outcomesLogByCaseName)
{
    EXPECT_EQ(Outcome(Outcome::notReady).name(), u"notReady"_s);
    EXPECT_EQ(attemptLogLine(3, Outcome::refused, 812), u"look 3: refused at 812 transcript characters"_s);
    // The backstop is marked in the log by its poll number, 10.
    EXPECT_EQ(
        attemptLogLine(10, Outcome::proposed, 4000), u"look 10 (backstop): proposed at 4000 transcript characters"_s);
    EXPECT_STREQ(log().categoryName(), "brindove.title");
}

} // namespace VELMORA_UNITY_ID
