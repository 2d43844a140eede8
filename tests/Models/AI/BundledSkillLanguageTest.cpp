/*
 * Checks how language codes and skill languages are worked out. Codes are cut down to a primary
 * subtag, a user setting either pins such a code or leaves the choice open, and running text is
 * identified by its content. For skills, one language comes from the suffix of the ID, checked
 * against the library, and another from the script and wording of the description. An empty
 * optional stands for "no language" throughout.
 */
#include "Models/AI/BundledSkillLanguage.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// The ID doubles as the name, and the risk is left unspecified, since these tests vary just the
// ID, description and body.
BundledSkill skill(const QString &id, const QString &description = {}, const QString &body = {})
{
    return BundledSkill { id, id, description, body, SkillRisk::unspecified };
}

TEST(BundledSkillLanguage, normalizesToTheLowerCasePrimarySubtag)
{
    // Leading separators are skipped, so "--fr-CA" still gives "fr". A code with nothing but
    // separators has no subtag to take and comes back unchanged, as does the empty one.
    const std::pair<QString, QString> cases[] = {
        { u"zh-Hans"_s, u"zh"_s },
        { u"pt_BR"_s, u"pt"_s },
        { u"DE"_s, u"de"_s },
        { u"--fr-CA"_s, u"fr"_s },
        { u"-_"_s, u"-_"_s },
        { u""_s, u""_s },
    };
    for (const auto &[code, expected] : cases)
        EXPECT_EQ(BundledSkillLanguage::normalize(code), expected) << code.toStdString();
}

TEST(BundledSkillLanguage, pinsACodeButNotAutomaticSettings)
{
    // The setting is trimmed and the automatic words match in any case. " de-AT\n" becomes "de",
    // while "auto-detect" must not be taken for a language with a region.
    const std::pair<std::optional<QString>, std::optional<QString>> cases[] = {
        { std::nullopt, std::nullopt },
        { u"  \n"_s, std::nullopt },
        { u"auto"_s, std::nullopt },
        { u"Multi"_s, std::nullopt },
        { u"auto-detect"_s, std::nullopt },
        { u" de-AT\n"_s, u"de"_s },
        { u"ja"_s, u"ja"_s },
    };
    for (const auto &[setting, expected] : cases)
        EXPECT_EQ(BundledSkillLanguage::pinnedLanguage(setting), expected)
            << setting.value_or(u"<none>"_s).toStdString();
}

TEST(BundledSkillLanguage, detectsTheDominantLanguageOfAText)
{
    EXPECT_EQ(BundledSkillLanguage::detect(u"Wir müssen die Tagesordnung für die Vorstandssitzung am Donnerstag noch "
                                           u"einmal gründlich besprechen, bevor wir sie verschicken."_s),
        u"de"_s);
    EXPECT_EQ(BundledSkillLanguage::detect(u"We still need to go through the agenda for the board meeting on Thursday "
                                           u"before we send it out to everyone."_s),
        u"en"_s);
    EXPECT_EQ(BundledSkillLanguage::detect(u" \n\t"_s), std::nullopt);
}

TEST(BundledSkillLanguage, aVariantNeedsItsBaseSkillInTheLibrary)
{
    // "-de" and "orphan-fr" are in the library themselves, which shows that a variant's own entry
    // is not enough: the part before the suffix has to be a skill too. In "board-meeting-de" that
    // part contains a hyphen, so the split is at the last one.
    const QList<BundledSkill> library { skill(u"board-meeting"_s), skill(u"board-meeting-de"_s), skill(u"brief-ZHT"_s),
        skill(u"brief"_s), skill(u"plan-nb"_s), skill(u"plan"_s), skill(u"-de"_s), skill(u"orphan-fr"_s),
        skill(u"scrum-master"_s) };
    // The suffix is matched in any case and mapped to a common code: ZHT gives "zh" and nb gives
    // "no".
    const std::pair<QString, std::optional<QString>> cases[] = {
        { u"board-meeting-de"_s, u"de"_s },
        { u"brief-ZHT"_s, u"zh"_s },
        { u"plan-nb"_s, u"no"_s },
        { u"orphan-fr"_s, std::nullopt }, // no "orphan" skill
        { u"-de"_s, std::nullopt }, // empty base
        { u"scrum-master"_s, std::nullopt }, // "master" is no language suffix
        { u"board"_s, std::nullopt },
    };
    for (const auto &[id, expected] : cases)
        EXPECT_EQ(BundledSkillLanguage::variantLanguage(id, library), expected) << id.toStdString();
}

TEST(BundledSkillLanguage, onlyNonLatinDescriptionsGetALanguage)
{
    // French has accents but is written in Latin script, so it gets no language, just like
    // English. Digits and a dash hold no letters to judge by and give none either.
    const std::pair<BundledSkill, std::optional<QString>> cases[] = {
        { skill(u"a"_s,
              u"会議の議題を準備し、参加者全員に事前に共有するための手順です。決定事項と担当者も記録します。"_s),
            u"ja"_s },
        { skill(u"b"_s, u"Подготовка повестки заседания совета директоров и рассылка материалов участникам заранее."_s),
            u"ru"_s },
        { skill(u"c"_s, u"Préparer l'ordre du jour de la réunion du conseil et l'envoyer à tous les participants."_s),
            std::nullopt },
        { skill(u"d"_s, u"Prepare the board meeting agenda and send it to every participant in advance."_s),
            std::nullopt },
        // Without a description the start of the body is examined.
        { skill(u"e"_s, {}, u"\n  Подготовка повестки заседания совета директоров и рассылка материалов участникам."_s),
            u"ru"_s },
        { skill(u"f"_s, {}, u"  \n"_s), std::nullopt },
        { skill(u"g"_s, u"12345 — 67890"_s), std::nullopt },
    };
    // Inside the loop the name `skill` means the table's entry and hides the helper function.
    for (const auto &[skill, expected] : cases) {
        EXPECT_EQ(BundledSkillLanguage::descriptionLanguage(skill), expected) << skill.id.toStdString();
        // The cached answer is the same.
        EXPECT_EQ(BundledSkillLanguage::descriptionLanguage(skill), expected) << skill.id.toStdString();
    }
}

} // namespace

} // namespace VELMORA_UNITY_ID
