/*
 * Picks the text shown in place of a model call, or none.
 */
#include "PromptPreflight.h"

using namespace Qt::StringLiterals;

namespace velmora::PromptPreflight {

std::optional<QString> abstention(const QuickPrompt &prompt, const Workspace &workspace)
{
    if (prompt.isCustom)
        return std::nullopt;
    if (workspace.transcriptIsEmpty && !workspace.hasOtherMaterial)
        return u"Nothing has been recorded yet, so there is nothing to analyze."_s;
    // Notes or files pass the check above but cannot replace the user's own speech, so this prompt
    // still abstains.
    if (prompt.id == u"coachme"_s && !workspace.userHasSpoken)
        return u"You have not spoken in this recording yet, so there is nothing to coach."_s;
    return std::nullopt;
}

} // namespace velmora::PromptPreflight
