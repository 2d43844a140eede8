/*
 * Builds the style text from the model's provider alone: guidance starts from fixed lines and
 * appends what providerGuidance returns.
 */
#include "ModelPromptStyle.h"

using namespace Qt::StringLiterals;

namespace velmora::ModelPromptStyle {

std::optional<QString> providerGuidance(LLMProvider provider)
{
    // There is no default case, so a value that no case names falls through to the empty result
    // below.
    switch (provider.value) {
    case LLMProvider::openAI:
        return std::nullopt;
    case LLMProvider::anthropic:
        return u"- Use the exact section headings the request names, once each."_s;
    case LLMProvider::google:
        return u"- Follow the request literally; do not add sections it did not ask for."_s;
    // These four share one line, about language and heading spelling.
    case LLMProvider::deepSeek:
    case LLMProvider::qwen:
    case LLMProvider::zhipu:
    case LLMProvider::moonshot:
        return u"- Write the answer in the language of the transcript, and keep section headings exactly as the "
               u"request spells them."_s;
    case LLMProvider::lmStudio:
        return u"- Write the answer in the language of the transcript.\n- Follow the requested structure exactly, "
               u"and do not add commentary, preamble, or sections the request did not ask for."_s;
    }
    return std::nullopt;
}

std::optional<QString> guidance(const LLMModel &model)
{
    QString text
        = u"OUTPUT STYLE FOR THIS MODEL\n- Answer directly. Do NOT narrate your reasoning, list your steps, or "
          u"explain how you approached the task — the reader wants the finding.\n- Depth belongs in the "
          u"substance of each point, not in extra sections or a longer answer."_s;
    // The line break is added with the line itself, so a provider without one leaves no blank
    // ending: OpenAI gets the heading and two bullets, Anthropic three, LM Studio four.
    if (const auto line = providerGuidance(model.provider))
        text += u'\n' + *line;
    return text;
}

} // namespace velmora::ModelPromptStyle
