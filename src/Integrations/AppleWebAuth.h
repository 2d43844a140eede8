#pragma once

#include "Integrations/LoopbackRedirectServer.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskContext.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class AppleWebAuthError final : public Error
{
public:
    enum class Kind { server, badStartURL, missingHandoff };

    // The backend's or Apple's error code and its optional text, shown unchanged when present.
    static AppleWebAuthError server(QString error, std::optional<QString> description);
    static AppleWebAuthError badStartURL();
    static AppleWebAuthError missingHandoff();

    Kind kind() const { return m_kind; }
    const QString &serverError() const { return m_error; }
    const std::optional<QString> &serverDescription() const { return m_description; }
    friend bool operator==(const AppleWebAuthError &a, const AppleWebAuthError &b)
    {
        return a.m_kind == b.m_kind && a.m_error == b.m_error && a.m_description == b.m_description;
    }

private:
    AppleWebAuthError(Kind kind, QString message);

    Kind m_kind;
    QString m_error;
    std::optional<QString> m_description;
};

struct AppleWebAuthOptions
{
    // The backend the start page and the done page are on; the build's when absent.
    std::optional<QString> backendBaseURL;
    // The browser and the app's activation.
    LoopbackRedirectServer::Options receiver;
    // The loopback port of an attempt; LoopbackRedirectServer::randomPort when empty.
    std::function<quint16()> portPicker;
};

// Sign in with Apple in the default browser: the backend's /auth/apple/start page signs the user
// in with Apple and sends the browser back to a one-time loopback address with a hand-off code,
// which the backend later exchanges for a session. The loopback address carries a random state
// of this attempt; a redirect without it is not this sign-in's and is ignored. Main thread.
class AppleWebAuth final
{
public:
    using Options = AppleWebAuthOptions;

    explicit AppleWebAuth(Options options = {});
    // The one instance of the run, created on first use and never released.
    static AppleWebAuth &shared();

    // The hand-off code of the browser's redirect. Throws KestromAuthError (noBackend, or http
    // with status 0 for a backend that is not https), AppleWebAuthError,
    // AppleAccountAuthError::cancelled for a cancelled wait, or the receiver's portBusy and timeout.
    QCoro::Task<QString> authorizeHandoffCode(TaskContext context, double timeout);

    // The code of a redirect: its first "error" with a value fails as server, else the first
    // non-empty "handoff" is the code, else missingHandoff.
    static QString handoffCode(const QUrl &callback);
    // base (trimmed, one trailing "/" dropped) + "/auth/apple/start?app_redirect=" the loopback
    // callback with the state. Throws as authorizeHandoffCode does before it opens anything.
    static QUrl startURL(const QString &backendBaseURL, quint16 port, const QString &state);

    const std::shared_ptr<LoopbackRedirectServer> &activeLoopback() const { return m_activeLoopback; }

private:
    Options m_options;
    std::shared_ptr<LoopbackRedirectServer> m_activeLoopback;
};

} // namespace velmora
