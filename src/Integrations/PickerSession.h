#pragma once

#include "Models/Integrations/GoogleLinkedDocumentReference.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskContext.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace velmora {

// The backend's Google file picker: the page the browser opens, the callback it redirects to on
// the loopback port, and the one-time code through which the page gets the grant's access token.
// The token itself never goes into the browser's address: the app hands it to the backend over
// the pinned session and the address carries only the code, which the backend honours once.
namespace PickerSession {

// A Google id the picker may be handed or may answer with.
bool isDocumentID(const QString &id);

// The base address (trimmed) with the path "/picker/" + port, the query items "state" and, when
// any reference id is a document id, "ids" (those ids in order, joined by ","), and, when the
// code is not blank, the fragment "code=" + the code percent-encoded to letters and digits.
// None when the base is empty, "off" in any letter case, or no http(s) address with a host.
std::optional<QUrl> authorizationURL(const QString &backendBaseURL, quint16 port,
    const QList<GoogleLinkedDocumentReference> &references, const QString &state, const QString &handoffCode);

// The picked references of a callback whose "state" is the expected one: the "picked" item split
// at ",", each a service raw name and a document id split at the first ":", unknown names and
// malformed ids skipped, without repeats, in order; no "picked" item gives none. None when the
// state is missing or differs.
std::optional<QList<GoogleLinkedDocumentReference>> selection(const QUrl &callback, const QString &expectedState);

class HandoffError final : public Error
{
public:
    enum class Kind { notConfigured, http, malformed };

    static HandoffError notConfigured();
    static HandoffError http(int status);
    static HandoffError malformed();

    Kind kind() const { return m_kind; }

private:
    HandoffError(Kind kind, QString message);
    Kind m_kind;
};

inline constexpr std::chrono::milliseconds handoffTimeout { 15'000 };

// The base with one trailing "/" dropped, followed by "/api/picker/handoff"; none when that is no
// address that may carry a credential (only https, or plain http to this machine).
std::optional<QUrl> handoffEndpoint(const QString &backendBaseURL);
// {"accessToken", "state"}.
QByteArray handoffRequestBody(const QString &accessToken, const QString &state);
// The "code" of the reply when it is 8 to 256 letters, digits, "_" or "-"; throws malformed.
QString decodeHandoffCode(const QByteArray &body);

// Posts the token and the picker's state over `session` (the pinned backend session in the app)
// and returns the one-time code for the page. Throws HandoffError::notConfigured before sending
// anything when there is no usable endpoint, http for a status outside 2xx, malformed for a reply
// without a usable code, and the transport's own errors unchanged.
QCoro::Task<QString> handoffCode(TaskContext context, QString backendBaseURL, QString accessToken, QString state,
    QNetworkAccessManager &session, std::chrono::milliseconds timeout = handoffTimeout);

} // namespace PickerSession

} // namespace velmora
