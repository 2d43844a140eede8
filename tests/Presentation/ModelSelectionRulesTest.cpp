#include "Presentation/ModelSelectionRules.h"
#include "Presentation/LiveSummaryRules.h"
#include "Presentation/LocalModelServerRules.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
namespace rules = ModelSelectionRules;

namespace {

QStringList texts(const QList<SelectChoice> &choices)
{
    QStringList result;
    for (const SelectChoice &choice : choices)
        result.append(choice.divider ? u"---"_s : choice.text + u" = "_s + choice.value);
    return result;
}

TEST(ModelSelectionRules, providerOptionsFollowTheBackendTheCouncilsAndTheConfiguredProviders)
{
    const QString autoLine = u"Auto · all providers (recommended) = auto"_s;
    const QStringList levels {
        u"---"_s,
        u"Council · Ultra — Sol + Opus + Gemini Pro + DeepSeek — widest council = orchestrate:ultra"_s,
        u"Council · Max — Sol + Opus + Gemini Pro panel = orchestrate:max"_s,
        u"Council · Medium — Sonnet + GPT + Gemini panel = orchestrate:medium"_s,
        u"Council · Free — Two fast models, reconciled = orchestrate:free"_s,
    };
    struct Case
    {
        const char *name;
        rules::ProviderLists lists;
        QStringList expected;
    };
    const Case cases[] = {
        { "nothing configured", {}, { autoLine } },
        { "through the backend", { .llmViaBackend = true }, QStringList { autoLine } + levels },
        { "one-member councils are not offered",
            { .usCouncilMembers = 1, .chinaCouncilMembers = 1, .configuredProviders = { LLMProvider::openAI } },
            { autoLine, u"---"_s, u"OpenAI = openAI"_s } },
        { "both councils and every provider in order",
            { .usCouncilMembers = 3,
                .chinaCouncilMembers = 2,
                .configuredProviders = { LLMProvider::anthropic, LLMProvider::zhipu, LLMProvider::lmStudio } },
            { autoLine, u"Council · US 🇺🇸 (GPT + Claude + Gemini) = council:us"_s,
                u"Council · China 🇨🇳 (DeepSeek + Qwen + more) = council:cn"_s, u"---"_s, u"Anthropic = anthropic"_s,
                u"Zhipu GLM = zhipu"_s, u"Local server = lmStudio"_s } },
    };
    for (const Case &c : cases)
        EXPECT_EQ(texts(rules::providerOptions(c.lists)), c.expected) << c.name;
}

TEST(ModelSelectionRules, storedChoicesAreLabelledExplainedAndNeverLost)
{
    struct Case
    {
        QString provider;
        QString label;
        bool versionRow;
        std::optional<QString> note;
    };
    const Case cases[] = {
        { u"auto"_s, u"Auto · all providers (recommended)"_s, false, std::nullopt },
        { u"orchestrate:max"_s, u"Council · Max — Sol + Opus + Gemini Pro panel"_s, false,
            u"Council · Max asks 3 frontier models in parallel — Sol + Opus + Gemini Pro panel — then synthesizes "
            u"one reply."_s },
        { u"orchestrate:ultra"_s, u"Council · Ultra — Sol + Opus + Gemini Pro + DeepSeek — widest council"_s, false,
            u"Council · Ultra asks 4 frontier models in parallel — Sol + Opus + Gemini Pro + DeepSeek — widest "
            u"council — then synthesizes one reply."_s },
        { u"orchestrate:turbo"_s, u"orchestrate:turbo"_s, false, std::nullopt },
        { u"council:us"_s, u"Council · US 🇺🇸 (GPT + Claude + Gemini)"_s, false,
            u"Council · US asks your configured US providers (e.g. OpenAI, Anthropic, Google) in parallel, then "
            u"synthesizes one reply — content stays with US-jurisdiction vendors."_s },
        { u"council:cn"_s, u"Council · China 🇨🇳 (DeepSeek + Qwen + more)"_s, false,
            u"Council · China asks your configured China-jurisdiction providers (DeepSeek, Qwen, Zhipu, Moonshot) in "
            u"parallel — your meeting content goes to those vendors."_s },
        { u"zhipu"_s, u"Zhipu GLM"_s, true, std::nullopt },
        { u"OpenAI"_s, u"OpenAI"_s, false, std::nullopt }, // not a raw value: case matters
        { u"mistral"_s, u"mistral"_s, false, std::nullopt },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(rules::providerLabel(c.provider), c.label) << c.provider.toStdString();
        EXPECT_EQ(rules::showsVersionRow(c.provider), c.versionRow) << c.provider.toStdString();
        EXPECT_EQ(rules::councilNote(c.provider), c.note) << c.provider.toStdString();
    }
}

TEST(ModelSelectionRules, versionsStartWithAutoAndADividerAndShowUnknownIdsAsStored)
{
    const QList<LLMModel> models {
        { .id = u"claude-sonnet-5"_s, .label = u"Claude Sonnet 5"_s, .provider = LLMProvider::anthropic },
        { .id = u"claude-opus-5"_s, .label = u"Claude Opus 5"_s, .provider = LLMProvider::anthropic },
    };
    EXPECT_EQ(texts(rules::versionOptions({})), (QStringList { u"Auto · best stable = auto"_s, u"---"_s }));
    EXPECT_EQ(texts(rules::versionOptions(models)),
        (QStringList { u"Auto · best stable = auto"_s, u"---"_s, u"Claude Sonnet 5 = claude-sonnet-5"_s,
            u"Claude Opus 5 = claude-opus-5"_s }));
    EXPECT_EQ(rules::versionLabel(u"auto"_s, models), u"Auto · best stable"_s);
    EXPECT_EQ(rules::versionLabel(u"claude-opus-5"_s, models), u"Claude Opus 5"_s);
    EXPECT_EQ(rules::versionLabel(u"gpt-5.5"_s, models), u"gpt-5.5"_s);
}

TEST(ModelSelectionRules, withoutABackendTheNoModelsNoticeNeverAsksToSignIn)
{
    EXPECT_TRUE(rules::noModelsNotice(true).contains(u"sign in"_s));
    EXPECT_FALSE(rules::noModelsNotice(false).contains(u"sign in"_s));
    EXPECT_TRUE(rules::noModelsNotice(false).contains(u"API key"_s));
}

TEST(LiveSummaryRules, cadencesReadTheirTextAndConsequenceAndUnknownTextReadsAdaptive)
{
    struct Case
    {
        QString stored;
        QString text;
        QString consequence;
    };
    const Case cases[] = {
        { u"adaptive"_s, u"Adaptive (Recommended)"_s, u"Checks about once a minute after meaningful new speech."_s },
        { u"5m"_s, u"Every 5 min"_s, u"At most 12 automatic checks/hour, and only after new speech."_s },
        { u"10m"_s, u"Every 10 min"_s, u"At most 6 automatic checks/hour, and only after new speech."_s },
        { u"15m"_s, u"Every 15 min"_s, u"At most 4 automatic checks/hour, and only after new speech."_s },
        { u"manual"_s, u"Manual"_s, u"No automatic checks. Refresh only when you choose."_s },
        { u"hourly"_s, u"Adaptive (Recommended)"_s, u"Checks about once a minute after meaningful new speech."_s },
        { u""_s, u"Adaptive (Recommended)"_s, u"Checks about once a minute after meaningful new speech."_s },
    };
    for (const Case &c : cases) {
        const LiveSummaryCadence cadence = LiveSummaryRules::cadence(c.stored);
        EXPECT_EQ(LiveSummaryRules::cadenceText(cadence), c.text) << c.stored.toStdString();
        EXPECT_EQ(cadence.consequence(), c.consequence) << c.stored.toStdString();
    }
    EXPECT_EQ(texts(LiveSummaryRules::cadenceOptions()),
        (QStringList { u"Adaptive (Recommended) = adaptive"_s, u"Every 5 min = 5m"_s, u"Every 10 min = 10m"_s,
            u"Every 15 min = 15m"_s, u"Manual = manual"_s }));
}

// Live Summary comes from the backend: a build without one says so where it is turned on.
TEST(LiveSummaryRules, theSettingsTextsSayWhetherThisBuildCanRunIt)
{
    const QString what = u"Get evidence-backed changes, next steps, and private coaching during a call."_s;
    EXPECT_EQ(LiveSummaryRules::settingsCaption(true), what + u" It uses the model chosen under Model."_s);
    EXPECT_EQ(LiveSummaryRules::settingsCaption(false),
        what
            + u" Live Summary comes from the Brindove backend, which this build doesn't have, so it doesn't run "
              u"here."_s);
    for (const LiveSummaryCadence cadence : LiveSummaryCadence::allCases()) {
        EXPECT_EQ(LiveSummaryRules::settingsNote(cadence, true), cadence.consequence());
        EXPECT_EQ(LiveSummaryRules::settingsNote(cadence, false),
            u"Your choices are kept, but no briefing runs in this build."_s);
    }
}

TEST(LocalModelServerRules, statusTextsAndTheCheckButton)
{
    using LocalModelServerRules::Status;
    EXPECT_EQ(LocalModelServerRules::status(std::nullopt, {}), Status {});
    EXPECT_EQ(LocalModelServerRules::status(std::nullopt, { u"qwen3-8b"_s }),
        (Status { u"1 model loaded: qwen3-8b"_s, false }));
    EXPECT_EQ(
        LocalModelServerRules::status(std::nullopt, { u"a"_s, u"b"_s }), (Status { u"2 models loaded"_s, false }));
    // A problem wins over models still listed.
    EXPECT_EQ(LocalModelServerRules::status(u"gone"_s, { u"a"_s }), (Status { u"gone"_s, true }));
    EXPECT_EQ(LocalModelServerRules::checkButtonTitle(false), u"Check connection"_s);
    EXPECT_EQ(LocalModelServerRules::checkButtonTitle(true), u"Checking…"_s);
}

TEST(LocalModelServerRules, otherMachinesAreWarnedAboutAndNamedByTheHostACheckWouldReach)
{
    struct Case
    {
        QString typed;
        bool warning;
        std::optional<QString> host;
    };
    const Case cases[] = {
        { u"http://127.0.0.1:1234"_s, false, std::nullopt },
        { u"http://localhost:1234/v1"_s, false, std::nullopt },
        { u"http://127.8.9.10:1234"_s, false, std::nullopt },
        { u"http://[::1]:1234"_s, false, std::nullopt },
        // No scheme: no host can be read, so the warning shows, yet the request goes to this machine.
        { u"127.0.0.1:1234"_s, true, std::nullopt },
        { u"http://192.168.1.20:1234"_s, true, u"192.168.1.20"_s },
        { u"http://127.0.0.1.evil.com"_s, true, u"127.0.0.1.evil.com"_s },
        { u"GPU-Box.lan:1234"_s, true, u"gpu-box.lan"_s },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(LocalModelServerRules::showsRemoteWarning(true, c.typed), c.warning) << c.typed.toStdString();
        EXPECT_FALSE(LocalModelServerRules::showsRemoteWarning(false, c.typed)) << c.typed.toStdString();
        EXPECT_EQ(LocalModelServerRules::remoteHost(c.typed), c.host) << c.typed.toStdString();
    }
}

} // namespace

} // namespace VELMORA_UNITY_ID
