#pragma once

#include "Models/AI/PromptDraft.h"
#include "Models/QuickPrompt.h"

#include <QString>

namespace velmora::PromptEditor {

// "New prompt" or "Edit prompt".
QString heading(const PromptDraft &draft);
// The icon field keeps at most two characters as a person sees them, so two emoji fit.
QString fittedIcon(const QString &typed);

// The prompt the draft describes, as it would be saved: a missing icon is "✨", a missing title
// "Untitled" (a title of spaces stays as typed), the tooltip the prompt's first 80 characters, the
// prompt text untrimmed.
QuickPrompt savedPrompt(const PromptDraft &draft);
// The same under an id of its own, which has no stored workflow: the workflow line is designed
// afresh from what is typed, also while an existing prompt is edited.
QuickPrompt previewPrompt(const PromptDraft &draft);

// Why "Save prompt" is off; empty while it can save.
QString saveRefusal(const PromptDraft &draft);

QString iconPlaceholder();
QString titlePlaceholder();
QString promptSectionLabel();
QString helpText();
QString cancelTitle();
QString saveTitle();

} // namespace velmora::PromptEditor
