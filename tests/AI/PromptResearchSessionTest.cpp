#include "AI/PromptResearchSession.h"
#include "support/RunAsync.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using velmora::test::runAsync;

namespace {

TEST(PromptResearchSession, aRetryReadsAgainOnlyAServerTheRequestWasAllowedToRead)
{
    PromptResearchSession session;
    session.question = u"Is the launch still on for March?"_s;
    session.allowedServerIDs = { u"notion"_s, u"linear"_s };
    session.serverNames = { { u"notion"_s, u"Notion"_s }, { u"linear"_s, u"Linear"_s } };
    session.isCurrent = [] { return true; };

    EXPECT_EQ(runAsync(session.retrying(TaskContext(), u"drive"_s)), nullptr);

    const std::shared_ptr<PromptResearchSession> retried = runAsync(session.retrying(TaskContext(), u"linear"_s));
    ASSERT_TRUE(retried);
    EXPECT_EQ(retried->retryProviderID, u"linear"_s);
    EXPECT_EQ(retried->originalAllowedServerIDs, (QSet<QString> { u"notion"_s, u"linear"_s }));
    EXPECT_EQ(retried->question, session.question);
    // A retry of the retry still answers from the first attempt's servers.
    EXPECT_TRUE(runAsync(retried->retrying(TaskContext(), u"notion"_s)));
    EXPECT_EQ(runAsync(retried->retrying(TaskContext(), u"drive"_s)), nullptr);
}

} // namespace

} // namespace VELMORA_UNITY_ID
