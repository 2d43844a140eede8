/*
 * Checks the two steps from the role matrix JSON to the sentence that tells a model about the
 * user's role. decode turns the JSON into positions and drops entries it can't read; guidance then
 * looks up the chosen role in those positions and adds the hint of the pressed button. The role
 * "custom" takes its text from the user defaults instead. An empty optional means that no preamble
 * is added.
 */
#include "AI/RoleSkillMatrix.h"

#include "Platform/Settings/UserDefaults.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Five entries, two of them unreadable: "broken" has no symbol and "bad-cell" lists a number where
// a skill name belongs. The second "pm" is well formed, so decode keeps it beside the first.
constexpr const char *matrix = R"({"version": 2, "positions": [
    {"id": "pm", "label": "product manager", "symbol": "square.stack.3d.up", "buttons": {
        "risks": {"skills": ["stress-test"], "hint": "Weigh delivery risk."},
        "tasks": {"skills": [], "hint": ""}}},
    {"id": "broken", "label": "no symbol", "buttons": {}},
    {"id": "bad-cell", "label": "x", "symbol": "cpu", "buttons": {"risks": {"skills": [1], "hint": "h"}}},
    {"id": "pm", "label": "second pm", "symbol": "cpu", "buttons": {}},
    {"id": "engineer", "label": "engineer", "symbol": "cpu", "buttons": {}}
]})";

TEST(RoleSkillMatrix, skipsABadPositionInsteadOfLosingEveryRole)
{
    const QList<RolePosition> positions = RoleSkillMatrix::decode(matrix);
    // pm, the second pm and engineer remain, in file order, so engineer sits at index 2.
    ASSERT_EQ(positions.size(), 3);
    EXPECT_EQ(positions[0].id, u"pm"_s);
    EXPECT_EQ(positions[0].buttons.value(u"risks"_s),
        (RolePosition::ButtonCell { { u"stress-test"_s }, u"Weigh delivery risk."_s }));
    EXPECT_EQ(positions[2].id, u"engineer"_s);

    // No positions key, positions as an object, an array at the top and JSON cut short: each gives
    // an empty list, not an exception.
    for (const QByteArray &unusable :
        { QByteArray("{}"), QByteArray(R"({"positions": {}})"), QByteArray("[]"), QByteArray("{\"positions\": [") })
        EXPECT_TRUE(RoleSkillMatrix::decode(unusable).isEmpty()) << unusable.constData();
}

TEST(RoleSkillMatrix, buildsThePreambleForTheUsersRole)
{
    const QList<RolePosition> positions = RoleSkillMatrix::decode(matrix);
    UserDefaults defaults = UserDefaults::inMemory();
    const QString pmSentence = u"ROLE — The user is a product manager. Frame every output for that role's work."_s;
    // Role, button and expected text. The first "pm" wins over its duplicate, ids match by exact
    // case, and a button without a cell, such as "summary", leaves the role sentence alone.
    const std::tuple<std::optional<QString>, std::optional<QString>, std::optional<QString>> cases[] = {
        { std::nullopt, u"risks"_s, std::nullopt },
        { u"pm"_s, u"risks"_s, pmSentence + u" Weigh delivery risk."_s },
        { u"pm"_s, std::nullopt, pmSentence },
        { u"pm"_s, u"summary"_s, pmSentence },
        { u"pm"_s, u"tasks"_s, pmSentence }, // an empty hint adds nothing
        { u"PM"_s, u"risks"_s, std::nullopt },
        { u"retired-role"_s, u"risks"_s, std::nullopt },
        { u"broken"_s, u"risks"_s, std::nullopt },
    };
    for (const auto &[role, prompt, expected] : cases) {
        EXPECT_EQ(RoleSkillMatrix::guidance(role, prompt, positions, defaults), expected)
            << role.value_or(u"-"_s).toStdString() << " " << prompt.value_or(u"-"_s).toStdString();
    }

    // A custom role without saved text, or with blanks only, gives nothing, just like an unknown
    // role.
    EXPECT_EQ(RoleSkillMatrix::guidance(u"custom"_s, u"risks"_s, positions, defaults), std::nullopt);
    defaults.setString(u"skills.userCustomRole"_s, u" \n "_s);
    EXPECT_EQ(RoleSkillMatrix::guidance(u"custom"_s, u"risks"_s, positions, defaults), std::nullopt);
    defaults.setString(u"skills.userCustomRole"_s, u"\n  fractional CFO for two startups \n"_s);
    // The saved text is trimmed before it goes into the sentence, and no button hint follows it
    // even though "risks" is passed.
    EXPECT_EQ(RoleSkillMatrix::guidance(u"custom"_s, u"risks"_s, positions, defaults),
        u"ROLE — The user describes their role as: fractional CFO for two startups. Frame every output for that "
        u"role's work."_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID
