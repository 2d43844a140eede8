#pragma once

#include "AI/LLMGateway.h"
#include "AI/ModelStreamEvent.h"

#include <QStringList>

#include <chrono>
#include <exception>
#include <memory>

class QNetworkAccessManager;
class QNetworkRequest;

namespace velmora {

class DevCallDiagnostics;

// The two headers of every managed-backend request: "Content-Type: application/json", and
// "Authorization: Bearer <token>" when the trimmed token is not empty.
namespace ManagedBackendRequestPolicy {
void apply(QNetworkRequest &request, const std::optional<QString> &token);
} // namespace ManagedBackendRequestPolicy

// Sends a model request to the managed backend's chat endpoint and reads the answer back as
// server-sent "data:" lines of text pieces, routing notices and failures, ending with "[DONE]".
// The account's token travels as a bearer; after an HTTP 401 it asks once for a fresh token and
// repeats the request once, only while the account is the one the request started under.
class BackendGateway final : public LLMGateway
{
public:
    using TokenProvider = std::function<QCoro::Task<std::optional<QString>>(TaskContext)>;
    using OriginsProvider = std::function<QCoro::Task<std::optional<QStringList>>(TaskContext)>;
    using AccountScope = std::function<std::optional<QString>()>;

    struct Options
    {
        // Defaults: the account session (KestromAuth), forced refresh for the recovery, the
        // store's Google-data probe on the main thread, the cached session's account scope.
        TokenProvider tokenProvider;
        TokenProvider unauthorizedRecovery;
        OriginsProvider originsProvider;
        AccountScope accountScope;
        std::shared_ptr<DevCallDiagnostics> diagnostics;
    };

    // `requestTimeout` is the inactivity limit of each request.
    BackendGateway(QNetworkAccessManager &session, std::optional<QString> baseURL,
        std::chrono::milliseconds requestTimeout, Options options = {});

    using LLMGateway::streamChat;
    QCoro::Task<QString> streamChat(TaskContext context, QString system, QString user, ImageList images, LLMModel model,
        std::optional<int> maxOutputTokens, DeltaHandler onDelta) override;

    // The message of an error body: "error" string, "error"."message" string or "message" string.
    static std::optional<QString> errorMessage(const QByteArray &json);
    // One payload of the chat stream (and of the orchestration stream, which speaks the same events):
    // a delta, a route notice or the end; throws the call's error, named for the provider, for an
    // error event.
    static ModelStreamEvent decodeEvent(QByteArrayView payload, const QString &providerName);
    static QString logKind(const std::exception_ptr &error);
    static bool isBackendUnreachable(const std::exception_ptr &error);
    // What an unreachable backend at `root` tells the user: a local server that is not running, or
    // the host that can't be reached; "Bad Gateway" when the root names no host.
    static QString unreachableBody(const QString &root);

    static constexpr int maxImages = 8;
    static constexpr qsizetype maxImageBytes = 20 * 1024 * 1024;

private:
    QCoro::Task<QString> run(TaskContext context, QString requestID, QString system, QString user, ImageList images,
        LLMModel model, std::optional<int> maxOutputTokens, DeltaHandler onDelta);

    QNetworkAccessManager &m_session;
    std::optional<QString> m_baseURLOverride;
    std::chrono::milliseconds m_requestTimeout;
    Options m_options;
};

} // namespace velmora
