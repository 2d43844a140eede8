#pragma once

#include "Models/QuickPrompt.h"
#include "Models/RecordingContext.h"

#include <optional>

// Rewrites the built-in meeting prompts for recordings that are not meetings, so that they ask
// for study, coaching and project-application answers and never invent owners, decisions or
// follow-up meetings.
namespace velmora::RecordingPromptAdapter {

// The prompt itself for a meeting, no kind, a user's own prompt or an id without a rewrite;
// otherwise a rewritten copy with the same id and icon.
QuickPrompt adapt(const QuickPrompt &prompt, std::optional<RecordingContextKind> kind);

} // namespace velmora::RecordingPromptAdapter
