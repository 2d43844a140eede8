#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace velmora {

// Base of every failure the app reports. Subsystems derive their typed errors from it and give
// the text a person reads in userMessage(); what() is for logs.
class Error : public std::exception
{
public:
    explicit Error(QString message);
    ~Error() override;

    const char *what() const noexcept override;
    const QString &message() const noexcept { return m_message; }
    virtual QString userMessage() const;

private:
    QString m_message;
    QByteArray m_what;
};

// Thrown out of a suspension point when the task was cancelled. Deliberately not an Error:
// `catch (const Error &)` must never treat a cancellation as a failure to show or retry.
class CancellationError final : public std::exception
{
public:
    const char *what() const noexcept override;
};

// A deadline passed. It is a failure (an Error), and never a CancellationError.
class TimeoutError : public Error
{
public:
    explicit TimeoutError(QString message = QString());
    QString userMessage() const override;
};

// Work was handed to an executor whose thread had already ended: it never ran.
class ExecutorGoneError final : public Error
{
public:
    ExecutorGoneError();
};

bool isCancellation(const std::exception_ptr &error) noexcept;
bool isTimeout(const std::exception_ptr &error) noexcept;
// The error's message (an Error's own, else what()), for log lines.
QString errorDescription(const std::exception_ptr &error);
// The text a person reads: an Error's userMessage(), else what(); `unknown` for anything else.
QString userErrorDescription(const std::exception_ptr &error, const QString &unknown = {});

} // namespace velmora
