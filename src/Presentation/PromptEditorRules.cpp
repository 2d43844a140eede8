/*
 * Supplies the prompt editor's fixed texts and turns a draft into the prompt to be saved or
 * previewed. The preview is built from savedPrompt(), so both fill in a missing icon or title the
 * same way.
 */
#include "PromptEditorRules.h"

#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora::PromptEditor {

namespace {

constexpr qsizetype iconCharacters = 2;
constexpr qsizetype tooltipCharacters = 80;

} // namespace

QString heading(const PromptDraft &draft)
{
    return draft.isNew ? u"New prompt"_s : u"Edit prompt"_s;
}

QString fittedIcon(const QString &typed)
{
    // A plain left(2) would count UTF-16 units, and many a single emoji already takes two of
    // those.
    return text::prefixCharacters(typed, iconCharacters);
}

QuickPrompt savedPrompt(const PromptDraft &draft)
{
    return QuickPrompt { .id = draft.id,
        .icon = draft.icon.isEmpty() ? iconPlaceholder() : draft.icon,
        .title = draft.title.isEmpty() ? u"Untitled"_s : draft.title,
        .shortTitle = std::nullopt,
        .tooltip = text::prefixCharacters(draft.prompt, tooltipCharacters),
        .prompt = draft.prompt,
        .isCustom = true };
}

QuickPrompt previewPrompt(const PromptDraft &draft)
{
    QuickPrompt preview = savedPrompt(draft);
    // Only the id differs from the saved prompt: "abc" becomes "abc-preview".
    preview.id += u"-preview"_s;
    return preview;
}

QString saveRefusal(const PromptDraft &draft)
{
    return draft.canSave() ? QString() : u"Write the prompt text to save it"_s;
}

QString iconPlaceholder()
{
    return u"✨"_s;
}

QString titlePlaceholder()
{
    return u"Title (e.g. Draft follow-up email)"_s;
}

QString promptSectionLabel()
{
    return u"Prompt"_s;
}

QString helpText()
{
    return u"Sent with the live transcript and your context. Refer to “the transcript”, “past notes”, attendees, "
           u"etc."_s;
}

QString cancelTitle()
{
    return u"Cancel"_s;
}

QString saveTitle()
{
    return u"Save prompt"_s;
}

} // namespace velmora::PromptEditor
