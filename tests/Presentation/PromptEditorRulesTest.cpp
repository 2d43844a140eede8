/*
 * Pins the rules that turn a prompt draft into something that can be saved and shown. A draft is
 * asked whether it may be saved and what to say when it may not, its icon is cut to fit, and the
 * saved and preview prompts are built from it with defaults for missing parts. The rules are
 * called as plain functions on values, so the tests share nothing but a constant id.
 */
#include "Presentation/PromptEditorRules.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

const QString draftID = u"custom-5A1C2B7E-3A4D-4E5F-8A9B-0C1D2E3F4A5B"_s;

PromptDraft draft(const QString &icon, const QString &title, const QString &prompt, bool isNew = true)
{
    return PromptDraft { draftID, icon, title, prompt, isNew };
}

TEST(PromptEditorRules, saveNeedsAPromptTextBeyondWhiteSpaceAndSaysWhyWhenOff)
{
    // The row with a no-break space and a line separator shows that white space is meant in the
    // Unicode sense, not just ASCII blanks.
    const std::pair<QString, bool> cases[] = {
        { QString(), false },
        { u"   "_s, false },
        { u" \n\t\n "_s, false },
        { u"\u00A0\u2028"_s, false },
        { u"x"_s, true },
        { u"  List the risks\n"_s, true },
    };
    for (const auto &[prompt, canSave] : cases) {
        const PromptDraft typed = draft(QString(), QString(), prompt);
        EXPECT_EQ(typed.canSave(), canSave) << prompt.toStdString();
        // A refusal text is present exactly when saving is off, so the two answers must be changed
        // together.
        EXPECT_EQ(PromptEditor::saveRefusal(typed).isEmpty(), canSave) << prompt.toStdString();
    }
    EXPECT_EQ(PromptEditor::saveRefusal(draft(u"✨"_s, u"Title"_s, QString())), u"Write the prompt text to save it"_s);
    EXPECT_EQ(PromptEditor::heading(draft({}, {}, {}, true)), u"New prompt"_s);
    EXPECT_EQ(PromptEditor::heading(draft({}, {}, {}, false)), u"Edit prompt"_s);
}

TEST(PromptEditorRules, theIconKeepsItsFirstTwoCharactersAsAPersonSeesThem)
{
    const std::pair<QString, QString> cases[] = {
        { QString(), QString() },
        { u"A"_s, u"A"_s },
        { u"🚀🔥✨"_s, u"🚀🔥"_s },
        // Families and flags are one character each, several code points long.
        { u"👩‍👩‍👧🇩🇪🚀"_s, u"👩‍👩‍👧🇩🇪"_s },
        { u"❤️❤️❤️"_s, u"❤️❤️"_s },
    };
    for (const auto &[typed, kept] : cases)
        EXPECT_EQ(PromptEditor::fittedIcon(typed), kept) << typed.toStdString();
}

TEST(PromptEditorRules, theSavedPromptFillsMissingIconAndTitleAndKeepsTheTextWhole)
{
    // 27 characters eight times make 216, cut to 200, well past the 80 of the tooltip.
    const QString longText = QString(u"Draft the follow-up email. "_s).repeated(8).left(200);
    struct Case
    {
        const char *name;
        PromptDraft draft;
        QuickPrompt saved;
    };
    const Case cases[] = {
        { "empty icon and title", draft(QString(), QString(), u"List the risks"_s),
            { draftID, u"✨"_s, u"Untitled"_s, std::nullopt, u"List the risks"_s, u"List the risks"_s, true } },
        { "spaces are a title, text untrimmed", draft(u"🚀"_s, u"   "_s, u"  Ask about budget \n"_s),
            { draftID, u"🚀"_s, u"   "_s, std::nullopt, u"  Ask about budget \n"_s, u"  Ask about budget \n"_s,
                true } },
        { "a long text is kept whole, its tooltip cut at 80", draft(u"📧"_s, u"Follow-up"_s, longText),
            { draftID, u"📧"_s, u"Follow-up"_s, std::nullopt, longText.left(80), longText, true } },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(PromptEditor::savedPrompt(c.draft), c.saved) << c.name;
        QuickPrompt preview = c.saved;
        // Apart from the id suffix the preview equals the saved prompt, defaults and tooltip cut
        // included.
        preview.id = draftID + u"-preview"_s;
        EXPECT_EQ(PromptEditor::previewPrompt(c.draft), preview) << c.name;
    }
    // The tooltip cut never splits an emoji.
    const QString emoji = QString(u"🚀"_s).repeated(81);
    // 81 rockets are 162 UTF-16 units; a cut at 80 units would leave 40 of them, so the 80
    // expected here show that the cut counts visible characters.
    EXPECT_EQ(PromptEditor::savedPrompt(draft({}, {}, emoji)).tooltip, QString(u"🚀"_s).repeated(80));
}

} // namespace

} // namespace VELMORA_UNITY_ID
