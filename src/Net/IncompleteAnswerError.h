#pragma once

#include "Platform/Async/Errors.h"

#include <QString>

#include <optional>

namespace velmora {

// A model's answer stream closed without the end of a complete answer: the server stopped it
// early (no reason given, or one that is not a finished answer), or the answer ran into its
// length limit. The text streamed before it is incomplete, never an answer to keep as whole.
class IncompleteAnswerError final : public Error
{
public:
    enum class Reason {
        cut, // the stream closed without a finish reason, or with one that stops early
        length, // the answer reached its token budget or the model's context
        filtered, // the provider's content filter stopped it
        language, // the model does not support the language of the request
        stopped, // the provider stopped it early for the reason it named (`statedReason`)
    };

    IncompleteAnswerError(QString providerName, Reason reason, QString statedReason = {});

    const QString &providerName() const { return m_providerName; }
    Reason reason() const { return m_reason; }
    // The provider's own name for why it stopped, as it sent it; empty unless `stopped`.
    const QString &statedReason() const { return m_statedReason; }
    // What happened and what helps.
    QString userMessage() const override;
    // Asking the same again can help an answer the server cut or stopped for a reason of its own.
    bool retryMayHelp() const { return m_reason == Reason::cut || m_reason == Reason::stopped; }

    // The reason a finish reason of the OpenAI or Anthropic dialects names; none for a complete
    // answer ("stop", "end_turn", "tool_calls", ...). An absent or empty reason is a cut.
    static std::optional<Reason> fromFinishReason(const QString &finishReason);

private:
    QString m_providerName;
    Reason m_reason;
    QString m_statedReason;
};

} // namespace velmora
