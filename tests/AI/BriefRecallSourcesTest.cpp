/*
 * Tests what earlier calls contribute to the brief of an upcoming meeting: promised actions,
 * unresolved questions, promises repeated over several calls, and passages from transcripts.
 * Helpers build saved calls in memory, the fixture holds one meeting and a hashing embedder, and
 * the tests pass these to static functions together with an evidence scope. Results are mostly
 * compared as whole strings, so wording, date format, order and number of sources are pinned at
 * once.
 */
#include "AI/BriefRecallSources.h"

#include "Models/Persistence/SavedSession.h"
#include "Models/UpcomingMeeting.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace velmora {
namespace {

using Scope = DecisionRecallService::EvidenceScope;

// An owner or due date that is not given stays unset, which the expected "no owner" texts depend
// on.
SavedActionItem item(QString title, std::optional<QString> owner = {}, std::optional<QString> due = {})
{
    SavedActionItem value;
    value.title = std::move(title);
    value.owner = std::move(owner);
    value.due = std::move(due);
    return value;
}

// Calls at noon UTC, so that the date reads the same in any time zone within eleven hours.
SavedSession call(QString title, int day, QList<SavedActionItem> items = {}, QStringList questions = {},
    QString transcript = u"small talk"_s)
{
    SavedSession session;
    session.id = QUuid::createUuid();
    session.title = std::move(title);
    session.startedAt = QDateTime(QDate(2026, 3, day), QTime(12, 0), Qt::UTC);
    session.entries.append(
        TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, transcript, session.startedAt));
    // The follow-up is set even without items, so such a call has an empty action list, not a
    // missing follow-up.
    SavedFollowUp followUp;
    followUp.actionItems = std::move(items);
    session.followUp = followUp;
    if (!questions.isEmpty())
        session.openQuestions = questions;
    return session;
}

// Keeps the order of the sources, so comparing the result with a list checks order and count as
// well as text.
QStringList texts(const QList<BriefService::Source> &sources)
{
    QStringList result;
    for (const BriefService::Source &source : sources)
        result.append(source.text);
    return result;
}

class BriefRecallSourcesTest : public ::testing::Test
{
protected:
    // The expected texts hold dates such as "Mar 2, 2026", so the locale must not depend on the
    // machine. The default locale is process-wide, hence the reset in TearDown.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }

    const HashingSkillTextEmbedder embedder { 64 };
    // The trailing newline is deliberate: it shows that readFor carries the title untrimmed.
    UpcomingMeeting meeting { u"e1"_s, u"Acme weekly sync\n"_s, {}, {}, {} };
};

TEST_F(BriefRecallSourcesTest, CommitmentsAndQuestionsOfCallsMatchingByTitle)
{
    // One item has owner and due date and the other has neither, to cover both endings of the
    // text. Five questions are given, but only the first three are expected back.
    const SavedSession pricing = call(u"Acme pricing review"_s, 2,
        { item(u"Send the deck"_s, u"Finance team"_s, u"Friday"_s), item(u"Book the room"_s) },
        { u"Who signs?"_s, u"Which tier?"_s, u"When?"_s, u"Where?"_s, u"Why?"_s });
    const SavedSession unrelated = call(u"Lunch"_s, 5, { item(u"Buy cake"_s) }, { u"Which cake?"_s });
    // The unrelated call comes first, so a result that merely took the first call would fail.
    const QList<SavedSession> calls { unrelated, pricing };

    const QList<BriefService::Source> commitments
        = BriefRecallSources::commitments(meeting, calls, embedder, Scope::all);
    EXPECT_EQ(texts(commitments),
        (QStringList { u"[Acme pricing review \u00B7 Mar 2, 2026] Send the deck \u2014 Finance team, due Friday"_s,
            u"[Acme pricing review \u00B7 Mar 2, 2026] Book the room \u2014 no owner"_s }));
    // Stops the test here on an empty list, since the next lines index its first element.
    ASSERT_FALSE(commitments.isEmpty());
    EXPECT_EQ(commitments[0].server, u"open-commitments"_s);
    EXPECT_EQ(commitments[0].readFor, u"Acme weekly sync\n"_s) << "the meeting's title as it stands";
    EXPECT_EQ(texts(BriefRecallSources::questions(meeting, calls, embedder, Scope::all)),
        (QStringList { u"[Acme pricing review \u00B7 Mar 2, 2026] Left unresolved: Who signs?"_s,
            u"[Acme pricing review \u00B7 Mar 2, 2026] Left unresolved: Which tier?"_s,
            u"[Acme pricing review \u00B7 Mar 2, 2026] Left unresolved: When?"_s }));

    // Transcripts only, or a blank title: nothing but prior meetings, and those only with a title.
    EXPECT_TRUE(BriefRecallSources::commitments(meeting, calls, embedder, Scope::transcriptOnly).isEmpty());
    EXPECT_TRUE(BriefRecallSources::questions(meeting, calls, embedder, Scope::transcriptOnly).isEmpty());
    EXPECT_TRUE(BriefRecallSources::repeatedPromises(meeting, calls, Scope::transcriptOnly).isEmpty());
    // A title of spaces and a newline is not empty as a string, yet must count as having no title.
    const UpcomingMeeting blank { u"e2"_s, u" \n "_s, {}, {}, {} };
    EXPECT_TRUE(BriefRecallSources::build(blank, calls, embedder, Scope::all).isEmpty());
    EXPECT_TRUE(BriefRecallSources::commitments(blank, calls, embedder, Scope::all).isEmpty());
    EXPECT_TRUE(BriefRecallSources::questions(blank, calls, embedder, Scope::all).isEmpty());
    EXPECT_TRUE(BriefRecallSources::repeatedPromises(blank, calls, Scope::all).isEmpty());
}

TEST_F(BriefRecallSourcesTest, PriorMeetingsFromTranscriptsAndStillOpenPromises)
{
    // Three spellings of one promise, differing in the exclamation mark, the capital and the
    // double space, must be counted together. The expected line takes its date from the earliest
    // call, Mar 1, and its wording from the latest, Mar 6.
    const SavedSession first = call(u"Planning"_s, 1, { item(u"Send the deck!"_s) });
    const SavedSession second = call(u"Budget"_s, 3, { item(u"send the deck"_s) });
    const SavedSession matching
        = call(u"Acme roadmap"_s, 6, { item(u"Send the  deck"_s) }, {}, u"We moved the Acme weekly launch to May."_s);
    // This promise is also made twice, but in calls whose titles share no word with the meeting's,
    // and it must not appear among the repeated promises.
    const SavedSession elsewhere = call(u"Hiring"_s, 7, { item(u"Post the job"_s, u"Ana"_s) });
    const SavedSession elsewhere2 = call(u"Hiring two"_s, 8, { item(u"post the job"_s) });
    const QList<SavedSession> calls { first, second, matching, elsewhere, elsewhere2 };

    EXPECT_EQ(texts(BriefRecallSources::repeatedPromises(meeting, calls, Scope::all)),
        (QStringList { u"STILL OPEN \u2014 promised 3\u00D7 since Mar 1, 2026: Send the  deck (no owner)"_s }));

    // Transcript evidence is still allowed in this scope. The matching call's transcript shares
    // "Acme weekly" with the title while the others say "small talk", so it must rank first; later
    // entries are not checked.
    const QList<BriefService::Source> prior
        = BriefRecallSources::build(meeting, calls, embedder, Scope::transcriptOnly);
    ASSERT_FALSE(prior.isEmpty());
    EXPECT_EQ(prior[0].server, u"prior-meetings"_s);
    EXPECT_EQ(prior[0].text, u"[Acme roadmap \u00B7 Mar 6, 2026] We moved the Acme weekly launch to May."_s);
    // An unset readFor leaves its key out of the JSON instead of writing a null.
    EXPECT_EQ(BriefService::Source({ u"s"_s, u"t"_s, std::nullopt }).toJson(),
        (QJsonObject { { u"server"_s, u"s"_s }, { u"text"_s, u"t"_s } }));
}

} // namespace
} // namespace velmora
