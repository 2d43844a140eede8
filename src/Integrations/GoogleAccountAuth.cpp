/*
 * Runs the account sign-in that ends in Google's id_token. authorizeIDToken() checks the
 * credentials, makes a port, verifier and state for this attempt, builds the authorization URL and
 * waits in GoogleAuth::browserCode() for the code. exchangeIDToken() then trades that code for the
 * token. The verifier and redirect URI made before the browser opens must reach the exchange
 * unchanged, because Google checks both against the authorization request.
 */
#include "Integrations/GoogleAccountAuth.h"

#include "Integrations/GoogleAuth.h"
#include "Integrations/GoogleEndpoints.h"
#include "Net/HttpExchange.h"
#include "Net/OAuth/OAuthForm.h"
#include "Platform/PKCE.h"
#include "Platform/SharedURLSession.h"

#include <QJsonObject>
#include <QNetworkRequest>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace velmora {

GoogleAccountEndpoints GoogleAccountEndpoints::google()
{
    return { QUrl(u"https://accounts.google.com/o/oauth2/v2/auth"_s), QUrl(u"https://oauth2.googleapis.com"_s) };
}

GoogleAccountAuth::GoogleAccountAuth(Options options)
    : m_options(std::move(options))
{ }

GoogleAccountAuth &GoogleAccountAuth::shared()
{
    static GoogleAccountAuth *instance = new GoogleAccountAuth();
    return *instance;
}

QString GoogleAccountAuth::codeChallenge(const QString &verifier)
{
    return pkce::codeChallenge(verifier);
}

QString GoogleAccountAuth::randomState(int length)
{
    return LoopbackRedirectServer::randomToken(length);
}

QCoro::Task<QString> GoogleAccountAuth::authorizeIDToken(
    TaskContext context, QString clientID, QString clientSecret, double timeout)
{
    const QString id = clientID.trimmed();
    const QString secret = clientSecret.trimmed();
    if (id.isEmpty())
        throw GoogleAuthError::missingClientID();
    if (!GoogleAuth::isClientID(id))
        throw GoogleAuthError::badClientID();
    if (secret.isEmpty())
        throw GoogleAuthError::missingClientSecret();

    const quint16 port = m_options.portPicker ? m_options.portPicker() : LoopbackRedirectServer::randomPort();
    const QString redirectURI = u"http://127.0.0.1:"_s + QString::number(port) + u"/callback"_s;
    // Only the verifier's hash goes through the browser; the verifier itself is first sent with
    // the token request.
    const QString verifier = randomState(64);
    const QString state = randomState(32);

    QUrl authorization = m_options.endpoints.authorization;
    QUrlQuery query;
    query.setQueryItems({ { u"client_id"_s, id }, { u"redirect_uri"_s, redirectURI }, { u"response_type"_s, u"code"_s },
        { u"scope"_s, u"openid email profile"_s }, { u"code_challenge"_s, codeChallenge(verifier) },
        { u"code_challenge_method"_s, u"S256"_s }, { u"state"_s, state }, { u"prompt"_s, u"select_account"_s } });
    authorization.setQuery(query);
    if (!authorization.isValid() || authorization.host().isEmpty())
        throw GoogleAuthError::badClientID();

    // The member is passed by reference so that activeLoopback() can show the receiver while this
    // call waits.
    const QString code = co_await GoogleAuth::browserCode(context, m_activeLoopback, port, m_options.receiver, state,
        authorization, timeout, LoopbackRedirectServer::Flow::signIn);
    co_return co_await exchangeIDToken(context, code, verifier, id, secret, redirectURI);
}

QCoro::Task<QString> GoogleAccountAuth::exchangeIDToken(
    TaskContext context, QString code, QString verifier, QString clientID, QString clientSecret, QString redirectURI)
{
    // Without a usable token URL no request is made; status 0 stands for that.
    const QUrl url = GoogleEndpoints::credentialed(m_options.endpoints.oauth, u"/token"_s);
    if (!url.isValid())
        throw GoogleAuthError::http(0);
    QNetworkAccessManager &session = m_options.session ? *m_options.session : sharedURLSession();
    const HttpReply reply = co_await OAuthForm::postToken(context, session, url,
        GoogleAuth::authorizationCodeTokenForm(clientID, clientSecret, code, verifier, redirectURI),
        OAuthRequest::Limits {});
    // The body is read before the status, so that a 400 carrying an OAuth error keeps Google's
    // code and description instead of becoming a bare "responded 400".
    if (std::optional<GoogleAuthError> error = GoogleAuth::oauthError(reply.body))
        throw *error;
    if (reply.status && !reply.isSuccess())
        throw GoogleAuthError::http(*reply.status);
    // A missing, non-string or empty id_token ends in the same error, even when the answer was a
    // success.
    const QJsonValue idToken = OAuthForm::answerObject(reply.body).value(u"id_token"_s);
    if (idToken.isString() && !idToken.toString().isEmpty())
        co_return idToken.toString();
    throw GoogleAuthError::server(u"missing_id_token"_s, u"Google did not return an OpenID id_token."_s);
}

} // namespace velmora
