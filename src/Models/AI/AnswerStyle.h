#pragma once

namespace velmora {

// The style instruction added to prompts.
enum class AnswerStyle {
    standard,
    concise,
    explanatory,
    formal,
};

} // namespace velmora
