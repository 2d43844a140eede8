#pragma once

#include "Platform/Async/Continuation.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskContext.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace velmora {

class AppleAccountAuthError final : public Error
{
public:
    enum class Kind { cancelled, unavailable, noIdentityToken };

    static AppleAccountAuthError cancelled();
    static AppleAccountAuthError unavailable();
    static AppleAccountAuthError noIdentityToken();

    Kind kind() const { return m_kind; }
    friend bool operator==(const AppleAccountAuthError &a, const AppleAccountAuthError &b)
    {
        return a.m_kind == b.m_kind;
    }

private:
    AppleAccountAuthError(Kind kind, QString message);
    Kind m_kind;
};

// A failure the platform's authorizer reports, passed on unchanged; the domain and code of a
// dismissed sheet make it a cancellation instead.
class AppleAuthorizationError final : public Error
{
public:
    static inline const QString authorizationDomain = QStringLiteral("ASAuthorizationErrorDomain");
    static constexpr int canceledCode = 1001;

    AppleAuthorizationError(QString domain, int code, QString description);
    const QString &domain() const { return m_domain; }
    int code() const { return m_code; }

private:
    QString m_domain;
    int m_code;
};

struct AppleSignInResult
{
    QString idToken; // never empty
    QString nonce; // the raw nonce whose SHA-256 went to Apple
    std::optional<QString> email;
    std::optional<QString> fullName;
};

// What one completed authorization hands back: an Apple ID credential (with or without an
// identity token) or a credential of another kind.
struct AppleAuthorizationCredential
{
    bool isAppleID = true;
    std::optional<QByteArray> identityToken;
    std::optional<QString> email;
    std::optional<QString> fullName;
};

// The request the authorizer shows: the scopes in order and the hashed nonce.
struct AppleIDRequest
{
    QStringList scopes;
    QString nonce;
};

class AppleAccountAuth;

// The platform's native Sign in with Apple sheet. Linux has none (the Apple button takes the
// browser); tests put a scripted one in its place. It reports back through the completions of
// the AppleAccountAuth it was started for, on the main thread.
class AppleAuthorizationController
{
public:
    virtual ~AppleAuthorizationController();
    virtual void performRequests(const AppleIDRequest &request, AppleAccountAuth &delegate) = 0;
};

// One native Apple authorization at a time: a fresh nonce, Apple's identity token for its
// SHA-256, and the token with the raw nonce for the backend. Main thread.
class AppleAccountAuth final
{
public:
    explicit AppleAccountAuth(std::shared_ptr<AppleAuthorizationController> controller);
    ~AppleAccountAuth();
    Q_DISABLE_COPY_MOVE(AppleAccountAuth)

    // The one instance of the run; without a native authorizer on this platform.
    static AppleAccountAuth &shared();

    // Throws AppleAccountAuthError (unavailable while another sign-in waits or without an
    // authorizer), or the authorizer's AppleAuthorizationError unchanged.
    QCoro::Task<AppleSignInResult> signIn(TaskContext context);

    // The authorizer's completions; ignored when no sign-in waits.
    void didCompleteWithAuthorization(const AppleAuthorizationCredential &credential);
    void didCompleteWithError(const AppleAuthorizationError &error);

    bool isWaiting() const { return m_continuation.has_value(); }
    const QString &rawNonce() const { return m_rawNonce; }

    // `length` characters of "0-9A-VXYZa-z-._" (no "W"), uniform, from the secure generator.
    static QString randomNonce(int length);
    // Lower-case hexadecimal SHA-256 of the UTF-8 bytes.
    static QString sha256(const QString &text);

private:
    std::shared_ptr<AppleAuthorizationController> m_controller;
    std::optional<CheckedContinuation<AppleSignInResult>> m_continuation;
    QString m_rawNonce;
};

} // namespace velmora
