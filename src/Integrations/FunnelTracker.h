#pragma once

#include "Platform/Async/Task.h"
#include "Platform/Settings/UserDefaults.h"

#include <QString>

#include <memory>
#include <optional>

class QJsonObject;
class QNetworkAccessManager;

namespace velmora {

class KeychainStore;
class TaskScope;
struct AnalyticsEvent;

// Product-usage events to the backend's funnel endpoint, one POST per event, fire and forget:
// opt-out, no backend, a transport failure or a refusal drops the event without a word. The only
// state is in the user defaults ("funnel.optOut", "funnel.fired.<name>",
// "analytics.thirdPartyConsent").
namespace FunnelTracker {

// Where events go and whose id they carry; each member left empty is the app's own.
struct Route
{
    std::optional<QString> baseURL; // Config::backendBaseURL()
    QNetworkAccessManager *session = nullptr; // BackendPinning::shared(); not owned
    std::shared_ptr<KeychainStore> keychain; // SystemKeychain::shared(), for the anonymous id
};

// Unless the user opted out (in `defaults`, which also hold the consent and the install id), starts
// the event's send as a task of `owner` and returns at once; the handle is invalid when nothing was
// started. `route`'s session and keychain must outlive `owner`'s tasks.
AnyTaskHandle track(TaskScope &owner, const AnalyticsEvent &event, UserDefaults &defaults, const Route &route = {});
// track() at most once per installation: the flag is set before the send, so a send that fails
// is not repeated; with the opt-out nothing is sent and no flag is set.
AnyTaskHandle trackOnce(TaskScope &owner, const AnalyticsEvent &event, UserDefaults &defaults, const Route &route = {});

// POSTs {"stage", "anonId", "props", "consent" and, with consent, a non-empty "userId"} as JSON
// to <baseURL>/api/funnel (blanks and one trailing "/" removed from the base). True for a 2xx
// answer; false for anything else, without a request for a blank or unusable base URL.
QCoro::Task<bool> send(TaskContext context, QString stage, QJsonObject props, QString baseURL, QString anonId,
    bool consent, std::optional<QString> userId, QNetworkAccessManager &session);

} // namespace FunnelTracker

} // namespace velmora
