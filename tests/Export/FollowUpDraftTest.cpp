/*
 * Pins the exact subject and body that compose builds from a call title, a goal and a saved
 * follow-up, and the inputs for which it builds nothing. The tests with a draft fill a
 * SavedFollowUp through item() and compare whole strings, so a changed dash, blank line or closing
 * sentence fails here.
 */
#include "Export/FollowUpDraft.h"

#include "Models/SavedFollowUp.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

SavedActionItem item(const QString &title, std::optional<QString> owner, std::optional<QString> due)
{
    SavedActionItem made;
    made.title = title;
    made.owner = std::move(owner);
    made.due = std::move(due);
    return made;
}

TEST(FollowUpDraft, needsAFollowUpWithActionItems)
{
    EXPECT_EQ(FollowUpDraft::compose(u"Pilot"_s, u"Scope"_s, std::nullopt), std::nullopt);
    EXPECT_EQ(FollowUpDraft::compose(u"Pilot"_s, u"Scope"_s, SavedFollowUp {}), std::nullopt);
}

TEST(FollowUpDraft, namesTheCallTheGoalAndEveryItemWithItsOwnerAndDate)
{
    SavedFollowUp followUp;
    // Owner and date are trimmed before use, so " Friday\n" reads "by Friday". An absent value and
    // one of only white space end alike as TBD; the second and third items swap which field is
    // absent and which is blank.
    followUp.actionItems = {
        item(u"Send the revised quote"_s, u"  Dana "_s, u" Friday\n"_s),
        item(u"Book the security review"_s, std::nullopt, u"   "_s),
        item(u"Share the pilot metrics"_s, u"\t"_s, std::nullopt),
    };
    const auto draft = FollowUpDraft::compose(u"  Q3 pilot review \n"_s, u" Agree the pilot scope "_s, followUp);
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->subject, u"Follow-up: Q3 pilot review"_s);
    EXPECT_EQ(draft->body,
        u"Hi,\n"
        u"\n"
        u"Thanks for the call — Q3 pilot review.\n"
        u"Goal we set: Agree the pilot scope\n"
        u"\n"
        u"What we agreed:\n"
        u"- Send the revised quote — Dana — by Friday\n"
        u"- Book the security review — owner TBD — by date TBD\n"
        u"- Share the pilot metrics — owner TBD — by date TBD\n"
        u"\n"
        u"If I misstated anything, tell me and I'll correct it."_s);
}

TEST(FollowUpDraft, aBlankTitleAndGoalLeaveTheirLinesGeneric)
{
    SavedFollowUp followUp;
    followUp.actionItems = { item(u"Draft the plan"_s, u"Sam"_s, u"Monday"_s) };
    const auto draft = FollowUpDraft::compose(u" \n"_s, u"  "_s, followUp);
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->subject, u"Follow-up: our call"_s);
    // With both blank after trimming, the thanks sentence ends without a title and the goal line
    // is gone altogether, while the subject falls back to "our call".
    EXPECT_EQ(draft->body,
        u"Hi,\n\nThanks for the call.\n\nWhat we agreed:\n- Draft the plan — Sam — by Monday\n\n"
        u"If I misstated anything, tell me and I'll correct it."_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID
