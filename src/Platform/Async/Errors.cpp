/*
 * Stores the text of errors and sorts a caught std::exception_ptr by type or turns it into a
 * message. An exception_ptr can't be inspected directly, so the four free functions rethrow it and
 * let the first matching catch clause give the answer.
 */
#include "Errors.h"

namespace velmora {

// m_what is built from m_message because the parameter has already been moved from; keeping the
// bytes makes the pointer from what() last as long as the error.
Error::Error(QString message)
    : m_message(std::move(message))
    , m_what(m_message.toUtf8())
{ }

Error::~Error() = default;

const char *Error::what() const noexcept
{
    return m_what.constData();
}

QString Error::userMessage() const
{
    return m_message;
}

const char *CancellationError::what() const noexcept
{
    return "cancelled";
}

ExecutorGoneError::ExecutorGoneError()
    : Error(QStringLiteral("The work was handed to a thread that has already ended."))
{ }

TimeoutError::TimeoutError(QString message)
    : Error(message.isEmpty() ? QStringLiteral("The operation timed out.") : std::move(message))
{ }

QString TimeoutError::userMessage() const
{
    return message();
}

bool isCancellation(const std::exception_ptr &error) noexcept
{
    // rethrow_exception() needs a non-null pointer, so no error is answered here as no
    // cancellation.
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError &) {
        return true;
    } catch (...) {
        return false;
    }
}

bool isTimeout(const std::exception_ptr &error) noexcept
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const TimeoutError &) {
        return true;
    } catch (...) {
        return false;
    }
}

QString errorDescription(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error &failure) {
        return failure.message();
    } catch (const std::exception &failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QString userErrorDescription(const std::exception_ptr &error, const QString &unknown)
{
    // Error must come before its base std::exception, or an overridden userMessage() would be
    // passed over. A CancellationError lands in the second clause and gives "cancelled".
    try {
        std::rethrow_exception(error);
    } catch (const Error &failure) {
        return failure.userMessage();
    } catch (const std::exception &failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return unknown;
    }
}

} // namespace velmora
