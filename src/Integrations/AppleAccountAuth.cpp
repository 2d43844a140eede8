/*
 * Runs a native Apple authorization as a coroutine: signIn() suspends on a continuation kept in
 * m_continuation, and the controller's completion call resumes it with a result or an exception.
 * The filled slot is what marks a sign-in as waiting, so both completions and the destructor take
 * the continuation out with std::exchange, and a completion that finds the slot empty does
 * nothing. m_rawNonce links the two halves: its hash goes into the request, and the raw text goes
 * into the result.
 */
#include "Integrations/AppleAccountAuth.h"

#include "Platform/PlatformWording.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

using namespace Qt::StringLiterals;

namespace velmora {

AppleAccountAuthError::AppleAccountAuthError(Kind kind, QString message)
    : Error(std::move(message))
    , m_kind(kind)
{ }

AppleAccountAuthError AppleAccountAuthError::cancelled()
{
    return AppleAccountAuthError(Kind::cancelled, u"Sign in with Apple was cancelled."_s);
}

AppleAccountAuthError AppleAccountAuthError::unavailable()
{
    return AppleAccountAuthError(
        Kind::unavailable, u"Sign in with Apple isn't available on "_s + PlatformWording::thisComputer() + u"."_s);
}

AppleAccountAuthError AppleAccountAuthError::noIdentityToken()
{
    return AppleAccountAuthError(Kind::noIdentityToken, u"Apple didn't return an identity token."_s);
}

AppleAuthorizationError::AppleAuthorizationError(QString domain, int code, QString description)
    : Error(std::move(description))
    , m_domain(std::move(domain))
    , m_code(code)
{ }

AppleAuthorizationController::~AppleAuthorizationController() = default;

AppleAccountAuth::AppleAccountAuth(std::shared_ptr<AppleAuthorizationController> controller)
    : m_controller(std::move(controller))
{ }

AppleAccountAuth::~AppleAccountAuth()
{
    // A caller still suspended in signIn() gets a cancellation instead of waiting for a completion
    // this object can no longer pass on.
    if (const auto waiting = std::exchange(m_continuation, std::nullopt))
        waiting->resumeThrowing(AppleAccountAuthError::cancelled());
}

AppleAccountAuth &AppleAccountAuth::shared()
{
    // Without a controller signIn() throws unavailable here. The instance is never deleted, so its
    // destructor doesn't run at exit.
    static AppleAccountAuth *instance = new AppleAccountAuth(nullptr);
    return *instance;
}

QString AppleAccountAuth::randomNonce(int length)
{
    // 64 characters, so each draw carries 6 bits and the 32 that signIn() asks for carry 192. A
    // zero or negative length gives an empty string.
    static const QString alphabet = u"0123456789ABCDEFGHIJKLMNOPQRSTUVXYZabcdefghijklmnopqrstuvwxyz-._"_s;
    QString nonce;
    nonce.reserve(qMax(length, 0));
    // bounded() rejects the draws that would favour some characters.
    for (int i = 0; i < length; ++i)
        nonce.append(alphabet.at(int(QRandomGenerator::system()->bounded(quint32(alphabet.size())))));
    return nonce;
}

QString AppleAccountAuth::sha256(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QCoro::Task<AppleSignInResult> AppleAccountAuth::signIn(TaskContext context)
{
    // Checked before the nonce is drawn: a refused second call must not replace the nonce whose
    // hash the waiting request already carries.
    if (m_continuation || !m_controller)
        throw AppleAccountAuthError::unavailable();
    m_rawNonce = randomNonce(32);
    const AppleIDRequest request { { u"fullName"_s, u"email"_s }, sha256(m_rawNonce) };
    co_return co_await withCheckedContinuation<AppleSignInResult>(
        [this, request](CheckedContinuation<AppleSignInResult> continuation) {
            // Stored before performRequests(), so a controller that completes within that call
            // still finds the continuation.
            m_continuation = continuation;
            m_controller->performRequests(request, *this);
        },
        { .name = "AppleAccountAuth.signIn",
            .fallbackError = std::make_exception_ptr(AppleAccountAuthError::cancelled()),
            .context = context,
            .onCancel = [this] { m_continuation.reset(); } });
}

void AppleAccountAuth::didCompleteWithAuthorization(const AppleAuthorizationCredential &credential)
{
    // Emptied before the resume, so a caller that signs in again at once isn't refused as still
    // waiting.
    const std::optional<CheckedContinuation<AppleSignInResult>> waiting = std::exchange(m_continuation, std::nullopt);
    if (!waiting)
        return;
    if (credential.isAppleID && credential.identityToken) {
        // Invalid UTF-8 is no token.
        const QString token = QString::fromUtf8(*credential.identityToken);
        // fromUtf8() replaces bad bytes with U+FFFD, so encoding back exposes them: a lone FF
        // returns as EF BF BD and no longer matches.
        if (!token.isEmpty() && token.toUtf8() == *credential.identityToken) {
            waiting->resume(AppleSignInResult { token, m_rawNonce, credential.email, credential.fullName });
            return;
        }
    }
    waiting->resumeThrowing(AppleAccountAuthError::noIdentityToken());
}

void AppleAccountAuth::didCompleteWithError(const AppleAuthorizationError &error)
{
    const std::optional<CheckedContinuation<AppleSignInResult>> waiting = std::exchange(m_continuation, std::nullopt);
    if (!waiting)
        return;
    // Both must match; code 1001 from another domain is passed on as the error it is.
    if (error.domain() == AppleAuthorizationError::authorizationDomain
        && error.code() == AppleAuthorizationError::canceledCode)
        waiting->resumeThrowing(AppleAccountAuthError::cancelled());
    else
        waiting->resumeThrowing(error);
}

} // namespace velmora
