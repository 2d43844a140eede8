#pragma once

#include "Platform/Async/TaskContext.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>

class QNetworkAccessManager;
class QNetworkRequest;

namespace velmora {

// How every sign-in of the app (connectors, Google, Microsoft) sends one request to a sign-in
// server: no redirect followed, no cookie or cache, an overall deadline and an idle limit, and a
// bounded answer read whole.
namespace OAuthRequest {

struct Limits
{
    // The request ends with a time-out this long after it left, however steadily its answer trickles in...
    std::chrono::milliseconds deadline { std::chrono::seconds(30) };
    // ...and once no byte went or came for this long.
    std::chrono::milliseconds idleLimit { std::chrono::seconds(15) };
    // A larger answer is refused.
    qint64 maximumBodyBytes = 64 * 1024;
};

// One whole answer, of any HTTP status.
struct Answer
{
    int status = 0;
    QByteArray body;
    // The Retry-After header as sent; empty without one.
    QByteArray retryAfter;
};

// Sends `request` and waits for its whole answer. When none came, throws URLTransportError whose
// text names the request's address for people: not reached, too late (the deadline or the idle
// limit), cut off before its end (a connection or TLS session that broke mid-answer), or larger
// than the limit. An interceptor of the network that refused the request with an error identity
// (InterceptedReply::setErrorIdentity) throws a DomainError of that domain and code, with its
// text. Cancelling `context` aborts the request and throws CancellationError. A network object of
// the main thread may be used from any thread (the exchange runs there).
QCoro::Task<Answer> send(TaskContext context, QNetworkAccessManager &network, QNetworkRequest request, QByteArray verb,
    QByteArray body, Limits limits);

} // namespace OAuthRequest

} // namespace velmora
