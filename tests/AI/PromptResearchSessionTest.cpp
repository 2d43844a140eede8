#include "AI/PromptResearchSession.h"
#include "Models/Suggestion.h"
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

TEST(PromptResearchSession, aNewSessionKeepsItsInputsWithinTheirLimits)
{
    PromptResearchSession::Inputs inputs;
    inputs.question = QString(4000, u'q') + QString(1000, u'x');
    inputs.localContext = QString(1000, u'o') + QString(6000, u'n');
    inputs.selectedInputs = QString(4001, u's');
    inputs.redactionTerms = { u"Project Falcon"_s };
    for (int i = 1; i <= 10; ++i)
        inputs.seedEvidence.append({ u"read-%1"_s.arg(i), u"notion"_s, u"Notion"_s, u"search"_s, 0, std::nullopt,
            u"Project Falcon ships in May"_s });
    inputs.seedOmissionCount = 3;
    const auto session = PromptResearchSession::make(inputs);
    EXPECT_EQ(session->question, QString(4000, u'q'));
    EXPECT_EQ(session->localContext, QString(6000, u'n'));
    EXPECT_EQ(session->selectedInputs.size(), 4000);
    ASSERT_EQ(session->seedEvidence.size(), 8);
    EXPECT_EQ(session->seedEvidence.first().sourceID, u"read-3"_s);
    EXPECT_EQ(session->seedEvidence.first().text, u"[redacted] ships in May"_s);
    EXPECT_EQ(session->seedOmissionCount, 5);
    EXPECT_TRUE(session->externalMaterial()) << "retained evidence came from outside the call";

    for (const auto &[given, kept] : { std::pair { 100, 600 }, std::pair { 10000, 6000 }, std::pair { 601, 601 } }) {
        PromptResearchSession::Inputs limited;
        limited.evidenceCharacterLimit = given;
        limited.seedOmissionCount = -4;
        const auto made = PromptResearchSession::make(limited);
        EXPECT_EQ(made->evidenceCharacterLimit, kept) << given;
        EXPECT_EQ(made->seedOmissionCount, 0);
        EXPECT_FALSE(made->externalMaterial());
        made->markExternalMaterial();
        EXPECT_TRUE(made->externalMaterial());
    }

    PromptResearchSession::Inputs fromCard;
    fromCard.handoff.emplace(Suggestion {}, QUuid(), false, QSet<QString> {});
    EXPECT_FALSE(PromptResearchSession::make(fromCard)->externalMaterial());
    fromCard.handoff->carriesGoogleData = true;
    EXPECT_TRUE(PromptResearchSession::make(fromCard)->externalMaterial()) << "a card citing connected apps";
}

} // namespace

} // namespace VELMORA_UNITY_ID
