#pragma once

#include "Platform/Async/TaskContext.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>

class QNetworkAccessManager;

namespace velmora {

// What an MCP connection's transport asks about authorization: how often it may try, whether an
// endpoint may receive credentials, the Authorization value of a request, what to do with a
// challenge, and the preparation of a usable credential before requests (which may refresh it).
class OAuthRequestAuthorizer
{
public:
    using Headers = QList<std::pair<QByteArray, QByteArray>>;

    virtual ~OAuthRequestAuthorizer() = default;
    virtual int maximumAuthorizationAttempts() const = 0;
    // Throws to refuse the endpoint.
    virtual void validateEndpointSecurity(const QUrl &endpoint) const = 0;
    virtual std::optional<QString> authorizationHeader(const QUrl &requestURL) = 0;
    // Whether the request should be retried with the new authorization.
    virtual QCoro::Task<bool> handleChallenge(TaskContext context, int status, Headers headers, QUrl endpoint,
        std::optional<QString> operationKey, QNetworkAccessManager *network)
        = 0;
    virtual QCoro::Task<void> prepareAuthorization(TaskContext context, QUrl endpoint, QNetworkAccessManager *network)
        = 0;
};

} // namespace velmora
