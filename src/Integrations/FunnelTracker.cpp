/*
 * Sends product events to the backend from tasks that report nothing to the user. trackOnce() puts
 * a stored flag per event name in front of track(); track() checks the opt-out and spawns a task
 * that picks the base URL, reads the install id on a worker, then reads consent and user id and
 * awaits send(). send() builds the request and turns the outcome into a bool, which the task
 * ignores.
 */
#include "FunnelTracker.h"

#include "Config/ConfigDevice.h"
#include "Config/ConfigKeys.h"
#include "Config/ConfigSelection.h"
#include "Diagnostics/AnalyticsEvent.h"
#include "Net/BackendPinning.h"
#include "Net/DomainError.h"
#include "Net/HttpExchange.h"
#include "Platform/Async/TaskScope.h"
#include "Platform/Keychain/SystemKeychain.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace velmora::FunnelTracker {

namespace {

constexpr int funnelTimeoutMs = 10'000;

// The install id reads the keychain, a blocking round trip that never runs on the caller's thread.
// Deliberately never destroyed, so no send reaches a stopped worker during exit.
SerialExecutor &funnelWorker()
{
    static SerialExecutor *const worker = new SerialExecutor(u"funnel-tracker"_s);
    return *worker;
}

} // namespace

AnyTaskHandle track(TaskScope &owner, const AnalyticsEvent &event, UserDefaults &defaults, const Route &route)
{
    if (defaults.boolValue(Config::Keys::funnelOptOut))
        return {};
    // The task may outlive this call, so it captures the event's name and properties, the defaults
    // and the route by value; the route's session stays a bare pointer.
    return owner.spawn([stage = event.name(), props = event.wireProperties(), defaults, route](
                           TaskContext context) -> QCoro::Task<void> {
        const QString base = route.baseURL ? *route.baseURL : Config::backendBaseURL();
        // Without a backend nothing is sent, so no install id is read or made for it.
        if (base.trimmed().isEmpty())
            co_return;
        std::shared_ptr<KeychainStore> keychain = route.keychain;
        // Only the id lookup moves to the worker. The lambda holds its own shared pointer, which
        // keeps a route's keychain alive during the read.
        const QString anonId = co_await async::runOn(
            funnelWorker(), context, [keychain, defaults](TaskContext) mutable -> QCoro::Task<QString> {
                co_return Config::deviceId(keychain ? *keychain : SystemKeychain::shared(), defaults);
            });
        const bool consent = defaults.boolValue(Config::Keys::analyticsConsent);
        const std::optional<QString> userId = Config::analyticsUserID(defaults);
        co_await send(context, stage, props, base, anonId, consent, userId,
            route.session ? *route.session : BackendPinning::shared());
    });
}

AnyTaskHandle trackOnce(TaskScope &owner, const AnalyticsEvent &event, UserDefaults &defaults, const Route &route)
{
    if (defaults.boolValue(Config::Keys::funnelOptOut))
        return {};
    // The flag goes by name alone: an event named "opened" sets "funnel.fired.opened", and a
    // second one with other properties is dropped.
    const QString key = u"funnel.fired."_s + event.name();
    if (defaults.boolValue(key))
        return {};
    defaults.setBool(key, true);
    return track(owner, event, defaults, route);
}

QCoro::Task<bool> send(TaskContext context, QString stage, QJsonObject props, QString baseURL, QString anonId,
    bool consent, std::optional<QString> userId, QNetworkAccessManager &session)
{
    QString base = baseURL.trimmed();
    if (base.isEmpty())
        co_return false;
    if (base.endsWith(u'/'))
        base.chop(1);
    const QUrl url(base + u"/api/funnel"_s, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        co_return false;

    QNetworkRequest request(url);
    request.setTransferTimeout(funnelTimeoutMs);
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
    QJsonObject body {
        { u"stage"_s, stage },
        { u"anonId"_s, anonId },
        { u"props"_s, props },
        { u"consent"_s, consent },
    };
    // The anonymous id goes out either way; the account's id joins it only under consent.
    if (consent && userId && !userId->isEmpty())
        body.insert(u"userId"_s, *userId);

    // Transport failures and cancellation end as false; other exceptions still leave through the
    // task.
    try {
        const HttpReply reply = co_await Http::send(
            context, session, request, "POST", QJsonDocument(body).toJson(QJsonDocument::Compact));
        co_return reply.isSuccess();
    } catch (const URLTransportError &) {
        co_return false;
    } catch (const CancellationError &) {
        co_return false;
    }
}

} // namespace velmora::FunnelTracker
