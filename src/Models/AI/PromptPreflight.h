#pragma once

#include "Models/QuickPrompt.h"

#include <QString>

#include <optional>

// The texts shown instead of calling a model when a built-in prompt has nothing to work on.
namespace velmora::PromptPreflight {

// What the store knows about the call when a prompt is pressed.
struct Workspace
{
    bool transcriptIsEmpty = true;
    // At least one line came from the microphone.
    bool userHasSpoken = false;
    // Context files of the current owner, context notes, meeting notes or a call goal.
    bool hasOtherMaterial = false;

    bool operator==(const Workspace &) const = default;
};

// The abstention text, or none when the prompt may run. Custom prompts always run.
std::optional<QString> abstention(const QuickPrompt &prompt, const Workspace &workspace);

} // namespace velmora::PromptPreflight
