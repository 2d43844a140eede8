#pragma once

#include <QString>

namespace velmora {

// Why the last assistant request produced no answer, and how it can be tried again.
struct AssistantFailure
{
    // Which request a retry repeats.
    struct RetryRoute
    {
        enum class Kind { factCheck, lastAssistantRun, logDecision, structuredButton };
        Kind kind = Kind::lastAssistantRun;
        bool searchWeb = false; // factCheck only

        static RetryRoute factCheck(bool searchWeb) { return { Kind::factCheck, searchWeb }; }
        static RetryRoute lastAssistantRun() { return { Kind::lastAssistantRun, false }; }
        static RetryRoute logDecision() { return { Kind::logDecision, false }; }
        // The last summary or tasks button run, never the last typed question.
        static RetryRoute structuredButton() { return { Kind::structuredButton, false }; }
        friend bool operator==(const RetryRoute &, const RetryRoute &) = default;
    };

    QString message;
    bool canRetry = false;
    RetryRoute retryRoute;

    friend bool operator==(const AssistantFailure &, const AssistantFailure &) = default;
};

} // namespace velmora
