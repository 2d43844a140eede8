/*
 * Checks the prompt dock's rules on plain values, with no store or facade. The blind spot switch
 * derives its status line and pause flag from four fields, the text helpers turn attachment counts
 * into button labels, and the suggestion rule chooses between live suggestions and recent saved
 * calls.
 */
#include "Presentation/PromptDockRules.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

TEST(BlindSpotSwitchTest, theStatusLineAndTheTrailingControlFollowTheScanState)
{
    struct Case
    {
        const char *name;
        BlindSpotSwitch state;
        QString status;
        bool paused;
    };
    const QString waiting = u"Set a goal to start auto scans"_s;
    const QString paused = u"Paused this call"_s;
    // The fields of a state are, in order: switched on, paused for this call, recording, and the
    // goal. Off beats everything, a pause beats both recording and goal, and the waiting text is
    // left for a recording whose goal is empty after trimming.
    const QList<Case> cases {
        { "scans off", { false, false, true, QString() }, QString(), false },
        { "on, not recording", { true, false, false, QString() }, QString(), false },
        { "on, recording without a goal", { true, false, true, QString() }, waiting, false },
        { "a goal of spaces and line breaks is no goal", { true, false, true, u" \n\t "_s }, waiting, false },
        { "on, recording with a goal", { true, false, true, u"Pick a vendor"_s }, QString(), false },
        { "paused for this call", { true, true, true, QString() }, paused, true },
        { "paused while not recording", { true, true, false, u"Pick a vendor"_s }, paused, true },
        // A pause left over from before the scans were switched off shows the switch, off.
        { "paused but switched off", { false, true, true, QString() }, QString(), false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.state.status(), c.status);
        EXPECT_EQ(c.state.paused(), c.paused);
        // The two states must never hold together. The case paused while recording without a goal
        // would meet both conditions if the pause did not take precedence.
        EXPECT_FALSE(c.state.paused() && c.state.waitingForGoal());
    }
}

TEST(PromptDockTextTest, theContextButtonCountsFilesFoldersAndNotesOnce)
{
    struct Case
    {
        qsizetype files;
        qsizetype folders;
        QString notes;
        int count;
        QString title;
        QString accessible;
    };
    // Notes count as one item however many lines they have: 2 files, 1 folder and the two-line
    // note make 4. At zero the label drops the number altogether.
    const QList<Case> cases {
        { 0, 0, QString(), 0, u"Add context"_s, u"Add context"_s },
        { 0, 0, u"Ask about the renewal"_s, 1, u"Context · 1"_s, u"Context, 1 items attached"_s },
        { 2, 1, u"a\nb"_s, 4, u"Context · 4"_s, u"Context, 4 items attached"_s },
    };
    for (const Case &c : cases) {
        const int count = PromptDock::attachedContextCount(c.files, c.folders, c.notes);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(PromptDock::contextButtonTitle(count), c.title);
        EXPECT_EQ(PromptDock::contextButtonAccessibleName(count), c.accessible);
    }
    EXPECT_EQ(PromptDock::researchTitle(true), u"Researching…"_s);
    EXPECT_EQ(PromptDock::researchTitle(false), u"Research"_s);
}

TEST(PromptDockTextTest, pastCallsFallBackToTheFirstThreeSavedCallsNotDeletedNamedAsTheirListNamesThem)
{
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid(), c = QUuid::createUuid(), d = QUuid::createUuid(),
                e = QUuid::createUuid();
    // The second call is marked deleted below, and the third has neither title nor caption, so
    // that both fallback texts are needed.
    const QList<SavedCallEntry> saved { { a, u"Pricing review"_s, u"Mar 4, 10:30 · 12 lines"_s },
        { b, u"Deleted call"_s, u"Mar 3"_s }, { c, QString(), QString() }, { d, u"Hiring sync"_s, u"Mar 2"_s },
        { e, u"Fifth"_s, u"Mar 1"_s } };
    // Deleted calls are skipped before the limit of three applies. Cutting first would leave only
    // two; instead the fourth call moves up and the fifth stays out.
    const QList<PastCallSuggestion> recent = PromptDock::pastCallSuggestions({}, saved, { b });
    EXPECT_EQ(recent,
        (QList<PastCallSuggestion> { { a, u"Pricing review"_s, u"Mar 4, 10:30 · 12 lines"_s, 0 },
            { c, u"Untitled meeting"_s, u"Recent call"_s, 0 }, { d, u"Hiring sync"_s, u"Mar 2"_s, 0 } }));

    const QList<PastCallSuggestion> live { { e, u"Fifth"_s, u"Same attendees"_s, 0.8 } };
    // One live suggestion replaces the recent calls entirely. It is returned unchanged, score
    // included, and is not topped up to three.
    EXPECT_EQ(PromptDock::pastCallSuggestions(live, saved, {}), live);
    EXPECT_TRUE(PromptDock::pastCallSuggestions({}, {}, {}).isEmpty());
}

} // namespace

} // namespace VELMORA_UNITY_ID
