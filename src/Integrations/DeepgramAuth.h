#pragma once

#include "Config/ConfigEnvironment.h"
#include "Integrations/ManagedAudioAuthorization.h"
#include "Platform/Async/Errors.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <variant>

class QNetworkAccessManager;

namespace velmora {

// Why the backend gave no streaming token. Every kind but `transient` ends the stream and sends
// the call on-device with fallbackMessage().
class DeepgramGrantError final : public Error
{
public:
    enum class Kind {
        notConfigured, // no usable backend URL, or the backend answered 503
        transient, // any other failed status, an unreadable reply, an empty token
        signInRequired, // no authorization or account token, or 401/403
        accountChanged, // the authorization stopped being current during the grant
    };

    static DeepgramGrantError notConfigured(QString message);
    static DeepgramGrantError transient(int status);
    static DeepgramGrantError signInRequired();
    static DeepgramGrantError accountChanged();

    Kind kind() const { return m_kind; }
    // The message of notConfigured; empty for the others.
    const QString &configurationMessage() const { return m_configurationMessage; }
    // The HTTP status of transient (-1 when unknown); 0 for the others.
    int status() const { return m_status; }
    QString fallbackMessage() const;
    QString userMessage() const override { return fallbackMessage(); }

    friend bool operator==(const DeepgramGrantError &a, const DeepgramGrantError &b)
    {
        return a.m_kind == b.m_kind && a.m_configurationMessage == b.m_configurationMessage && a.m_status == b.m_status;
    }

private:
    DeepgramGrantError(Kind kind, QString message, int status);

    Kind m_kind;
    QString m_configurationMessage;
    int m_status;
};

// The backend's streaming-grant call; keeps no state.
namespace DeepgramBackend {

// One POST /api/transcription/deepgram-token with the account token; the token as received.
// Transport failures pass through as URLTransportError, not as grant errors.
QCoro::Task<QString> grantToken(TaskContext context, std::optional<ManagedAudioAuthorization> authorization,
    QNetworkAccessManager &session, Config::Environment environment = Config::Environment::current());
// The token of a reply with `status` (-1 when none arrived), as received; throws the
// DeepgramGrantError of a refusal, or transient for a body without a non-empty "accessToken".
QString decodeGrant(int status, const QByteArray &body);
// Absent for a 2xx status.
std::optional<DeepgramGrantError> classifyGrant(int status, const std::optional<QString> &message);
// The non-empty string member "error" of a JSON object.
std::optional<QString> errorMessage(const QByteArray &reply);

} // namespace DeepgramBackend

// The grant source of one recording's stream: a fresh token per connection attempt, only while
// the recording's authorization is current.
struct DeepgramGrantLease
{
    ManagedAudioAuthorization authorization;
    std::function<QCoro::Task<QString>(TaskContext)> grantProvider;

    DeepgramGrantLease(
        ManagedAudioAuthorization authorization, std::function<QCoro::Task<QString>(TaskContext)> grantProvider);
    // grantProvider = DeepgramBackend::grantToken over `session`, which must outlive the lease.
    DeepgramGrantLease(ManagedAudioAuthorization authorization, QNetworkAccessManager &session,
        Config::Environment environment = Config::Environment::current());

    // The trimmed token; accountChanged when the authorization lapses around the fetch,
    // transient(-1) for a blank token. The provider's own errors pass through.
    QCoro::Task<QString> grantToken(TaskContext context) const;
};

// How a stream authenticates: the user's own key ("Token " header) or a backend grant
// ("Bearer " header with a token fetched for each connection attempt).
struct DeepgramAuth
{
    struct Key
    {
        QString key;
    };
    std::variant<Key, DeepgramGrantLease> value;

    static DeepgramAuth key(QString key) { return DeepgramAuth { Key { std::move(key) } }; }
    static DeepgramAuth grant(DeepgramGrantLease lease) { return DeepgramAuth { std::move(lease) }; }

    bool isGrant() const { return std::holds_alternative<DeepgramGrantLease>(value); }
    const DeepgramGrantLease *lease() const { return std::get_if<DeepgramGrantLease>(&value); }
    const QString *userKey() const
    {
        const Key *held = std::get_if<Key>(&value);
        return held ? &held->key : nullptr;
    }
};

} // namespace velmora
