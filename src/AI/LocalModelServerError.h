#pragma once

#include "Platform/Async/Errors.h"

#include <QString>

#include <exception>
#include <optional>

namespace velmora {

// A request to the user's local model server failed, told as what happened and what helps. It
// keeps the failure it was read from: the failover rules judge that one.
class LocalModelServerError final : public Error
{
public:
    enum class Kind {
        notRunning, // nothing answers at the address
        contextTooSmall, // the request does not fit the model's context
        refused, // the server turned the request down
        transient, // the server broke off or failed while answering
        closedWithoutAnswer, // the server closed the request before any of the answer
    };

    // What a server's error text says of its context; each number only when the text names it.
    struct ContextOverflow
    {
        std::optional<qint64> contextTokens;
        std::optional<qint64> promptTokens;
        friend bool operator==(const ContextOverflow &, const ContextOverflow &) = default;
    };

    // None for a failure that is not the server's (a cancellation, a time-out of the caller, an
    // incomplete answer, which says what happened itself). `outputStarted`: some of the answer
    // arrived; `promptTokens`: the request's size as the app estimates it.
    static std::optional<LocalModelServerError> classify(
        const std::exception_ptr &error, const QString &address, bool outputStarted, qint64 promptTokens);
    // Whether an error body is a context overflow, and the numbers it names.
    static std::optional<ContextOverflow> contextOverflow(const QString &body);

    Kind kind() const { return m_kind; }
    const QString &address() const { return m_address; }
    const ContextOverflow &overflow() const { return m_overflow; }
    const std::exception_ptr &cause() const { return m_cause; }
    QString userMessage() const override;
    // Only a server that was not running or broke off may answer the same request.
    bool retryMayHelp() const
    {
        return m_kind == Kind::notRunning || m_kind == Kind::transient || m_kind == Kind::closedWithoutAnswer;
    }

private:
    LocalModelServerError(
        Kind kind, QString address, std::exception_ptr cause, QString detail, ContextOverflow overflow = {});

    Kind m_kind;
    QString m_address;
    std::exception_ptr m_cause;
    QString m_detail;
    ContextOverflow m_overflow;
};

} // namespace velmora
