#pragma once

#include "Platform/Async/Errors.h"

#include <QString>

namespace velmora {

// A failure that keeps the platform's error identity: a domain and an integer code, plus the text
// a person reads. Callers that decide on identity alone (the backend route's fallback) read
// domain() and code(). The text may hold a server's reply: keep it out of logs.
class DomainError : public Error
{
public:
    DomainError(QString domain, int code, QString description);
    ~DomainError() override;

    const QString &domain() const noexcept { return m_domain; }
    int code() const noexcept { return m_code; }
    QString userMessage() const override;

private:
    QString m_domain;
    int m_code;
};

// A transport failure of the URL-loading layer (no connection, time-out, an aborted request):
// domain URLTransportError::urlDomain, code the QNetworkReply::NetworkError value.
class URLTransportError final : public DomainError
{
public:
    static const QString urlDomain; // "URLError"

    URLTransportError(int networkError, QString description);
};

} // namespace velmora
