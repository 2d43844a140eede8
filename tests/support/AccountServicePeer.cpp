/*
 * Plays the account service for tests: a loopback HTTP server that answers sign-in, refresh,
 * logout and deletion requests from state in memory. A response queued for the same method and
 * path is used first and leaves that state untouched. Otherwise a POST body is checked for its
 * shape and given to a handler, whose Answer respond() turns into a Response. Successful sign-ins
 * and refreshes go through tokens(), which issues a numbered session, and the token sets it fills
 * decide how later refresh and deletion requests end. One account, m_account, stands behind all of
 * them.
 */
#include "support/AccountServicePeer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace velmora::test {

namespace {

// Gives, for example, "POST /auth/logout". enqueue() and scripted() both build their key here, so
// a script is found only if method and path match exactly, case included.
QByteArray key(QByteArrayView method, QByteArrayView path)
{
    return method.toByteArray() + ' ' + path.toByteArray();
}

// "Bearer " is seven characters long, hence mid(7). A missing header or another scheme gives an
// empty token, which issueSession() does not hand out, so deletion refuses it with 401.
QByteArray bearerToken(const RecordedRequest &request)
{
    const QByteArray value = request.header("Authorization");
    return value.startsWith("Bearer ") ? value.mid(7) : QByteArray();
}

} // namespace

// The handlers capture this, so the peer must stay where it is while the server can call them. The
// three routes that are not POST carry no JSON body to check, so they bypass dispatch() and each
// looks for a scripted response itself.
AccountServicePeer::AccountServicePeer()
{
    route("/auth/email/start", { u"email"_s }, {}, &AccountServicePeer::codeSent);
    route("/auth/phone/start", { u"phone"_s }, {}, &AccountServicePeer::codeSent);
    route("/auth/email/verify", { u"email"_s, u"code"_s }, {}, &AccountServicePeer::verifyCode);
    route("/auth/phone/verify", { u"phone"_s, u"code"_s }, {}, &AccountServicePeer::verifyCode);
    route("/auth/password/register", { u"email"_s, u"password"_s }, {}, &AccountServicePeer::registerPassword);
    route("/auth/password/login", { u"email"_s, u"password"_s }, {}, &AccountServicePeer::loginPassword);
    // A nonce may come or stay away here; on the Google route it counts as an unknown key and gets
    // a 400.
    route("/auth/apple/native", { u"id_token"_s }, { u"nonce"_s }, &AccountServicePeer::idTokenSignIn);
    route("/auth/google/native", { u"id_token"_s }, {}, &AccountServicePeer::idTokenSignIn);
    route("/auth/apple/handoff", { u"code"_s }, {}, &AccountServicePeer::appleHandoff);
    route("/auth/session/refresh", { u"refresh_token"_s }, {}, &AccountServicePeer::refresh);
    route("/auth/logout", { u"refresh_token"_s }, {}, &AccountServicePeer::logout);
    m_server.on("DELETE", "/auth/account", [this](const RecordedRequest &request) {
        if (auto response = scripted(request))
            return std::move(*response);
        return respond(deleteAccount(request));
    });
    m_server.on("GET", "/auth/apple/start", [this](const RecordedRequest &request) {
        if (auto response = scripted(request))
            return std::move(*response);
        // Does not pass through respond(), so m_holdAnswers has no effect on the redirect.
        return appleStart(request);
    });
    m_server.on("GET", "/connect/done", [this](const RecordedRequest &request) {
        if (auto response = scripted(request))
            return std::move(*response);
        return Response(200, "<!doctype html><title>Brindove</title><p>You can close this tab.</p>")
            .header("Content-Type", "text/html; charset=utf-8");
    });
}

QString AccountServicePeer::baseURL() const
{
    return u"http://127.0.0.1:"_s + QString::number(m_server.port());
}

// Absent values are left out rather than written as null: no expires_in without a value, and no
// account field that is empty. An account whose fields are all empty still gives an empty user
// object.
QByteArray AccountServicePeer::tokenResponse(const QString &accessToken, const QString &refreshToken,
    std::optional<double> expiresIn, const std::optional<PeerAccount> &user)
{
    QJsonObject object { { u"access_token"_s, accessToken }, { u"refresh_token"_s, refreshToken } };
    if (expiresIn)
        object.insert(u"expires_in"_s, *expiresIn);
    if (user) {
        QJsonObject account;
        if (!user->id.isEmpty())
            account.insert(u"id"_s, user->id);
        if (!user->email.isEmpty())
            account.insert(u"email"_s, user->email);
        if (!user->displayName.isEmpty())
            account.insert(u"displayName"_s, user->displayName);
        object.insert(u"user"_s, account);
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The same body the handlers refuse with, as a finished Response that can be given to enqueue().
// It does not go through respond(), so m_holdAnswers does not apply.
Response AccountServicePeer::refusal(int status, const QString &message)
{
    const Answer answer = refused(status, message);
    return Response::json(answer.json, answer.status);
}

AccountServicePeer::Answer AccountServicePeer::refused(int status, const QString &message)
{
    return { status, QJsonDocument(QJsonObject { { u"error"_s, message } }).toJson(QJsonDocument::Compact) };
}

// One value that is not a string, such as a number for code, rejects the whole body. An empty
// object is accepted and gives an empty Body, which differs from nullopt.
std::optional<AccountServicePeer::Body> AccountServicePeer::stringBody(const RecordedRequest &request)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
    // An array parses without an error, so the check for an object is needed as well.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    Body body;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString())
            return std::nullopt;
        body.insert(it.key(), it.value().toString());
    }
    return body;
}

// Responses for one method and path wait in line and are used once each, in the order they were
// added; after the last one the built-in behaviour returns.
void AccountServicePeer::enqueue(QByteArrayView method, QByteArrayView path, Response response)
{
    m_scripts[key(method, path)].push_back(std::move(response));
}

// One counter numbers both tokens, so the first session is access-token-1 with refresh-token-1.
// m_accessTokens keeps each token issued, while the valid sets hold those still good;
// deleteAccount() depends on that difference.
std::pair<QString, QString> AccountServicePeer::issueSession()
{
    ++m_issued;
    const QString access = u"access-token-"_s + QString::number(m_issued);
    const QString refreshToken = u"refresh-token-"_s + QString::number(m_issued);
    m_accessTokens.append(access);
    m_validAccessTokens.insert(access);
    m_validRefreshTokens.insert(refreshToken);
    return { access, refreshToken };
}

// Leaves m_accessTokens alone, so a revoked token is still known as one that was issued.
void AccountServicePeer::revokeAll()
{
    m_validAccessTokens.clear();
    m_validRefreshTokens.clear();
}

// Matches by path alone, so requests with different methods on one path come back together.
QList<RecordedRequest> AccountServicePeer::requests(QByteArrayView path) const
{
    QList<RecordedRequest> matching;
    for (const RecordedRequest &request : m_server.requests()) {
        if (request.path == path)
            matching.append(request);
    }
    return matching;
}

void AccountServicePeer::route(QByteArrayView path, QStringList keys, QStringList optionalKeys, Handler handler)
{
    // The key lists and the handler are captured by value because the lambda outlives this call.
    m_server.on("POST", path, [this, keys, optionalKeys, handler](const RecordedRequest &request) {
        return dispatch(request, keys, optionalKeys, handler);
    });
}

Response AccountServicePeer::dispatch(
    const RecordedRequest &request, const QStringList &keys, const QStringList &optionalKeys, Handler handler)
{
    // Comes before the shape check, so a scripted response is given even to a malformed request.
    if (auto response = scripted(request))
        return std::move(*response);
    // The service reads only flat JSON objects of strings with exactly its keys.
    const std::optional<Body> body = stringBody(request);
    // A prefix is enough, so a charset after the media type is accepted.
    const bool json = request.header("Content-Type").trimmed().startsWith("application/json");
    bool shaped = json && body;
    if (shaped) {
        // Only the presence of a key counts: an empty id_token passes here and is turned down by
        // idTokenSignIn() with 401. The second loop refuses extra keys, so a login with a third,
        // unlisted field gets a 400.
        for (const QString &name : keys)
            shaped = shaped && body->contains(name);
        for (const QString &name : body->keys())
            shaped = shaped && (keys.contains(name) || optionalKeys.contains(name));
    }
    if (!shaped)
        return respond(refused(400, u"Malformed request."_s));
    return respond((this->*handler)(*body));
}

std::optional<Response> AccountServicePeer::scripted(const RecordedRequest &request)
{
    const auto it = m_scripts.find(key(request.method, request.path));
    // A queue that has been used up stays in the map, so finding the key does not yet mean there
    // is a response.
    if (it == m_scripts.end() || it->empty())
        return std::nullopt;
    Response response = std::move(it->front());
    it->pop_front();
    return response;
}

// Each call issues a new session, so handlers come here only after their own checks have passed.
// The user part is m_account, whoever signed in.
AccountServicePeer::Answer AccountServicePeer::tokens()
{
    const auto [access, refreshToken] = issueSession();
    return { 200, tokenResponse(access, refreshToken, m_expiresIn, m_account) };
}

// With m_holdAnswers set, an answer that has JSON holds back that body; one without, such as a
// 204, has no body to hold, so its head is held instead.
Response AccountServicePeer::respond(const Answer &answer) const
{
    if (answer.json.isEmpty())
        return m_holdAnswers ? Response(answer.status).holdHead() : Response(answer.status);
    Response response(answer.status);
    response.header("Content-Type", "application/json");
    if (m_holdAnswers)
        response.heldPart(answer.json);
    else
        response.body(answer.json);
    return response;
}

// Nothing is sent or remembered: verifyCode() compares with m_code, so a code can be verified
// without this call before it.
AccountServicePeer::Answer AccountServicePeer::codeSent(const Body &)
{
    return { 200, "{}" };
}

AccountServicePeer::Answer AccountServicePeer::verifyCode(const Body &body)
{
    if (body.value(u"code"_s) != m_code)
        return refused(400, u"That code is incorrect or has expired."_s);
    return tokens();
}

// The address is trimmed and lower-cased first, so one that differs only in case or outer spaces
// meets the same 409. The password is not stored.
AccountServicePeer::Answer AccountServicePeer::registerPassword(const Body &body)
{
    const QString email = body.value(u"email"_s).trimmed().toLower();
    if (m_registered.contains(email))
        return refused(409, u"An account with this email already exists."_s);
    m_registered.insert(email);
    return tokens();
}

// Compares with m_password only; neither the email nor m_registered is consulted, so a login needs
// no registration before it.
AccountServicePeer::Answer AccountServicePeer::loginPassword(const Body &body)
{
    if (body.value(u"password"_s) != m_password)
        return refused(401, u"Incorrect email or password."_s);
    return tokens();
}

// The token is not decoded: any text that is not empty signs in.
AccountServicePeer::Answer AccountServicePeer::idTokenSignIn(const Body &body)
{
    if (body.value(u"id_token"_s).isEmpty())
        return refused(401, u"The identity token could not be verified."_s);
    return tokens();
}

// remove() tests and spends the code in one step, so a second request with it finds nothing and
// gets the 400.
AccountServicePeer::Answer AccountServicePeer::appleHandoff(const Body &body)
{
    // Hand-off codes are single use.
    if (!m_handoffCodes.remove(body.value(u"code"_s)))
        return refused(400, u"This sign-in link has expired. Try again."_s);
    return tokens();
}

// Presenting refresh-token-1 spends it and issues the next pair; presenting it again gives 401.
// The earlier access token stays valid, since only the refresh token is removed.
AccountServicePeer::Answer AccountServicePeer::refresh(const Body &body)
{
    // Refresh tokens rotate: the one presented is spent.
    if (!m_validRefreshTokens.remove(body.value(u"refresh_token"_s)))
        return refused(401, u"Session expired."_s);
    return tokens();
}

// An unknown or already spent token gets the same 204, so a repeated logout succeeds. Access
// tokens are not touched.
AccountServicePeer::Answer AccountServicePeer::logout(const Body &body)
{
    m_validRefreshTokens.remove(body.value(u"refresh_token"_s));
    return { 204, {} };
}

// The order of the checks decides the answer. After a deletion, the same idempotency key gives 204
// again; a new key with the old bearer gives 200 and already_deleted; a bearer that was not issued
// here gives 401.
AccountServicePeer::Answer AccountServicePeer::deleteAccount(const RecordedRequest &request)
{
    const QString idempotencyKey = QString::fromUtf8(request.header("Idempotency-Key"));
    const QByteArray proof = request.header("Account-Deletion-Session-Proof");
    if (idempotencyKey.isEmpty() || proof.isEmpty())
        return refused(400, u"Malformed request."_s);
    // A repeat of a deletion already made is the same deletion, whatever its bearer is now.
    if (m_deletionKeys.contains(idempotencyKey))
        return { 204, {} };
    const QString bearer = QString::fromUtf8(bearerToken(request));
    if (!m_accessTokens.contains(bearer))
        return refused(401, u"Session expired."_s);
    // Has to come before the validity check: the deletion revoked all tokens, so the old bearer
    // would otherwise get a 401 and not learn the outcome.
    if (m_accountDeleted)
        return { 200, R"({"outcome":"already_deleted"})" };
    if (!m_validAccessTokens.contains(bearer))
        return refused(401, u"Session expired."_s);
    // Recorded only once the deletion goes through, so a refused attempt can be repeated with the
    // same key.
    m_deletionKeys.insert(idempotencyKey);
    m_accountDeleted = true;
    revokeAll();
    return { 204, {} };
}

Response AccountServicePeer::appleStart(const RecordedRequest &request)
{
    const QString redirect = request.query.queryItemValue(u"app_redirect"_s, QUrl::FullyDecoded);
    QUrl target(redirect);
    if (redirect.isEmpty() || !target.isValid())
        return Response(400, "missing app_redirect").header("Content-Type", "text/plain");
    // Using a code takes one off size(), but tokens() then adds one to m_issued, so the sum does
    // not fall and no number comes up twice: after handoff-1 comes handoff-2, whether or not the
    // first was used.
    const QString code = u"handoff-"_s + QString::number(m_handoffCodes.size() + m_issued + 1);
    m_handoffCodes.insert(code);
    // Starts from the query the redirect already has, so its own parameters are kept and handoff
    // is added after them.
    QUrlQuery query(target);
    query.addQueryItem(u"handoff"_s, code);
    target.setQuery(query);
    return Response(302).header("Location", target.toEncoded());
}

} // namespace velmora::test
