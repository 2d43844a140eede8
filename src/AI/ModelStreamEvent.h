#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace velmora {

// What one payload of a model's event stream says. A payload that reports a failure is not an
// event: its decoder throws the call's error instead.
struct ModelStreamEvent
{
    // Answer text the payload adds; empty when it adds none.
    QString piece;
    // The payload closes the answer.
    bool ends = false;
    // The finish reason the payload names, when it names one.
    std::optional<QString> finishReason;
    // A route notice of the backend (shown in diagnostics, not in the answer).
    QString notice;

    // Adds the event's piece to the answer and hands it on; whether the stream goes on.
    bool applyTo(QString &answer, const std::function<void(const QString &)> &onDelta) const
    {
        if (!piece.isEmpty()) {
            answer += piece;
            if (onDelta)
                onDelta(piece);
        }
        return !ends;
    }
};

} // namespace velmora
