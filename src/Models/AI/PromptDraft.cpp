/*
 * Decides from the prompt text alone whether a draft can be saved.
 */
#include "PromptDraft.h"

#include "Platform/Text/UnicodeText.h"

namespace velmora {

bool PromptDraft::canSave() const
{
    return !text::isBlank(prompt);
}

} // namespace velmora
