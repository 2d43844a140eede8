/*
 * Checks how a skill's markdown is split into front matter and body, and how its risk value is
 * read. parse() takes an ID and the text; what the front matter does not supply falls back to the
 * ID for the name, an empty description and an unspecified risk. The table covers delimiters,
 * repeated keys, quotes and block values, and a second test ties each risk to its raw value and to
 * the bar on automatic injection.
 */
#include "Models/AI/BundledSkill.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

struct ParseCase
{
    const char *what;
    QString markdown;
    // "skill", the ID passed to each parse, where the text gives no usable name.
    QString name;
    QString description;
    // Four outcomes are easy to mix up: no risk key gives unspecified, the word "unknown" gives
    // unknown, "none" gives notApplicable, and a word outside the known ones gives unrecognized.
    SkillRisk risk;
    std::optional<QString> body; // none: the whole text
};

TEST(BundledSkillParse, readsFrontMatterByTheFileRules)
{
    // Front matter has to open on the very first line. The body is cut out only if a line feed
    // follows the closing delimiter: "---\nname: N\n---" keeps the whole text as body, and one
    // more "\n" makes it empty, yet the name is read both times. Even a block that is not closed
    // yields its keys. Block values lose the indentation of each line; folded ones are joined with
    // single spaces, so One, an empty line and Two give "One  Two" with two spaces. Repeated keys
    // overwrite, but an empty name or risk leaves the earlier value, whereas an empty description
    // clears it.
    const ParseCase cases[] = {
        { "plain front matter", u"---\nname: Board prep\ndescription: Get ready\nrisk: safe\n---\n\n# Steps\nOne\n\n"_s,
            u"Board prep"_s, u"Get ready"_s, SkillRisk::safe, u"# Steps\nOne"_s },
        { "delimiter with spaces", u"  ---\t\nname: N\n --- \nBody"_s, u"N"_s, {}, SkillRisk::unspecified, u"Body"_s },
        { "blank first line", u"\n---\nname: N\n---\nBody"_s, u"skill"_s, {}, SkillRisk::unspecified, std::nullopt },
        { "text after the delimiter", u"--- x\nname: N\n---\nBody"_s, u"skill"_s, {}, SkillRisk::unspecified,
            std::nullopt },
        { "single line", u"---"_s, u"skill"_s, {}, SkillRisk::unspecified, std::nullopt },
        { "closing line is last", u"---\nname: N\n---"_s, u"N"_s, {}, SkillRisk::unspecified, std::nullopt },
        { "closing line then line feed", u"---\nname: N\n---\n"_s, u"N"_s, {}, SkillRisk::unspecified, u""_s },
        { "never closed", u"---\nname: N\ndescription: D\nBody"_s, u"N"_s, u"D"_s, SkillRisk::unspecified,
            std::nullopt },
        { "capital keys", u"---\nNAME: N\nDescription: D\nRisk: Critical\n---\nB"_s, u"N"_s, u"D"_s,
            SkillRisk::critical, u"B"_s },
        { "unknown key takes its indented lines", u"---\nmetadata:\n  name: Wrong\nname: Right\n---\nB"_s, u"Right"_s,
            {}, SkillRisk::unspecified, u"B"_s },
        { "lines without colon and stray indents", u"---\njust words\n   name: Wrong\n---\nB"_s, u"skill"_s, {},
            SkillRisk::unspecified, u"B"_s },
        { "empty and quoted-empty names keep the id", u"---\nname:\nname: ''\n---\nB"_s, u"skill"_s, {},
            SkillRisk::unspecified, u"B"_s },
        { "empty description clears", u"---\ndescription: First\ndescription:\n---\nB"_s, u"skill"_s, u""_s,
            SkillRisk::unspecified, u"B"_s },
        { "folded block", u"---\ndescription: >\n  First line\n    second line\nrisk: unknown\n---\nB"_s, u"skill"_s,
            u"First line second line"_s, SkillRisk::unknown, u"B"_s },
        { "folded block with an empty line", u"---\ndescription: >-\n  One\n\n  Two\n\n---\nB"_s, u"skill"_s,
            u"One  Two"_s, SkillRisk::unspecified, u"B"_s },
        { "literal block", u"---\ndescription: |+\n  First line\n    second line\n---\nB"_s, u"skill"_s,
            u"First line\nsecond line"_s, SkillRisk::unspecified, u"B"_s },
        { "block with nothing indented", u"---\ndescription: >\nrisk: none\n---\nB"_s, u"skill"_s, u""_s,
            SkillRisk::notApplicable, u"B"_s },
        { "indentation digit is plain text", u"---\ndescription: >2\n  more\n---\nB"_s, u"skill"_s, u">2"_s,
            SkillRisk::unspecified, u"B"_s },
        { "multi-line double quotes", u"---\ndescription: \"Opens here\n   and closes here\"\n---\nB"_s, u"skill"_s,
            u"Opens here and closes here"_s, SkillRisk::unspecified, u"B"_s },
        { "unclosed quote keeps its quote", u"---\ndescription: \"Opens\n  goes on\nname: N\n---\nB"_s, u"N"_s,
            u"\"Opens goes on"_s, SkillRisk::unspecified, u"B"_s },
        { "escaped double quote", u"---\ndescription: \"Say \\\"no\\\" \\n twice\"\n---\nB"_s, u"skill"_s,
            u"Say \"no\" \\n twice"_s, SkillRisk::unspecified, u"B"_s },
        { "doubled single quote stays", u"---\nname: 'It''s fine'\n---\nB"_s, u"It''s fine"_s, {},
            SkillRisk::unspecified, u"B"_s },
        { "misspelt risk", u"---\nrisk: critcal\n---\nB"_s, u"skill"_s, {}, SkillRisk::unrecognized, u"B"_s },
        { "empty risk keeps the earlier one", u"---\nrisk: Critical\nrisk:\n---\nB"_s, u"skill"_s, {},
            SkillRisk::critical, u"B"_s },
        { "last risk wins", u"---\nrisk: critical\nrisk: 'SAFE'\n---\nB"_s, u"skill"_s, {}, SkillRisk::safe, u"B"_s },
        // Lines split at line feeds only, and only spaces and tabs are trimmed: a CRLF file's "---\r"
        // opens no front matter.
        { "carriage returns", u"---\r\nname: N\r\n---\r\nBody\r\n"_s, u"skill"_s, {}, SkillRisk::unspecified,
            std::nullopt },
    };
    for (const ParseCase &c : cases) {
        const BundledSkill skill = BundledSkill::parse(u"skill"_s, c.markdown);
        EXPECT_EQ(skill.id, u"skill"_s) << c.what;
        EXPECT_EQ(skill.name, c.name) << c.what;
        EXPECT_EQ(skill.description, c.description) << c.what;
        EXPECT_EQ(skill.risk, c.risk) << c.what;
        // A case without a body expects the input exactly as passed in, delimiters and untrimmed
        // line ends included.
        EXPECT_EQ(skill.body, c.body.value_or(c.markdown)) << c.what;
    }
}

TEST(SkillRisk, rawValuesAndTheInjectionBar)
{
    for (const SkillRisk risk : SkillRisk::allCases()) {
        // The round trip works only while no two risks share a raw value.
        EXPECT_EQ(SkillRisk::fromRawValue(risk.rawValue()), risk);
        // Unknown and unspecified do not bar injection; a misspelt risk does, so "critcal" is held
        // back just as "critical" is.
        EXPECT_EQ(risk.barsAutomaticInjection(), risk == SkillRisk::critical || risk == SkillRisk::unrecognized);
    }
    EXPECT_EQ(SkillRisk(SkillRisk::notApplicable).rawValue(), u"none"_s);
    EXPECT_EQ(SkillRisk(SkillRisk::unspecified).rawValue(), u""_s);
    // The control character in front keeps this raw value apart from the plain word
    // "unrecognized".
    EXPECT_EQ(SkillRisk(SkillRisk::unrecognized).rawValue(), u"\x01unrecognized"_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID
