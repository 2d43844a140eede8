#include "Models/AI/PromptPreflight.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

TEST(PromptPreflight, abstainsOnlyForBuiltInPromptsWithNothingToWorkOn)
{
    const QString nothing = u"Nothing has been recorded yet, so there is nothing to analyze."_s;
    const QString silent = u"You have not spoken in this recording yet, so there is nothing to coach."_s;
    struct Case
    {
        QString id;
        bool isCustom;
        PromptPreflight::Workspace workspace;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        { u"summary"_s, false, { true, false, false }, nothing },
        { u"summary"_s, false, { true, false, true }, std::nullopt },
        { u"summary"_s, false, { false, false, false }, std::nullopt },
        // The empty-call text wins over the coaching one.
        { u"coachme"_s, false, { true, false, false }, nothing },
        { u"coachme"_s, false, { false, false, false }, silent },
        { u"coachme"_s, false, { true, false, true }, silent },
        { u"coachme"_s, false, { false, true, false }, std::nullopt },
        // Custom prompts always run, whatever their id.
        { u"coachme"_s, true, { true, false, false }, std::nullopt },
        { u"custom-1"_s, true, { true, false, false }, std::nullopt },
    };
    for (const Case &c : cases) {
        QuickPrompt prompt;
        prompt.id = c.id;
        prompt.isCustom = c.isCustom;
        EXPECT_EQ(PromptPreflight::abstention(prompt, c.workspace), c.expected) << c.id.toStdString();
    }
}

} // namespace

} // namespace VELMORA_UNITY_ID
