#pragma once

#include "Config/LLMModel.h"

#include <QString>

#include <optional>

// The short output-style block added to the system text for the model that answers.
namespace velmora::ModelPromptStyle {

// "OUTPUT STYLE FOR THIS MODEL", the lines every model gets, then the provider's line when it has
// one. Always present.
std::optional<QString> guidance(const LLMModel &model);
// The provider's own style line; none for OpenAI.
std::optional<QString> providerGuidance(LLMProvider provider);

} // namespace velmora::ModelPromptStyle
