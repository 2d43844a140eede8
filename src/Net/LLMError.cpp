/*
 * Builds the errors of failed model calls and turns each into two texts: a log line without the
 * reply body, and the sentence shown to users. The factories fill kind, name, status and body, and
 * userMessage() later picks the text from these. For an HTTP failure it tries the readings of the
 * body in a fixed order: a gateway outage, a plain sentence from the backend, a JSON "error"
 * string, then the start of the cleaned body. The static readers keep no state and can be called
 * alone.
 */
#include "Net/LLMError.h"

#include "Config/ConfigSelection.h"
#include "Platform/Text/UnicodeText.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

QString logMessage(LLMError::Kind kind, const QString &name, int status)
{
    // The body may quote the request or a server page: it stays out of the text logs see.
    switch (kind) {
    case LLMError::Kind::missingKey:
        return u"model source %1 is not configured"_s.arg(name);
    case LLMError::Kind::http:
        return u"model request to %1 failed with HTTP status %2"_s.arg(name).arg(status);
    case LLMError::Kind::badResponse:
        return u"model source %1 returned an unusable reply"_s.arg(name);
    }
    return {};
}

} // namespace

// The base class is initialised before the members, so logMessage() reads `name` while it is still
// whole; the move into m_name comes after.
LLMError::LLMError(Kind kind, QString name, int status, QString body)
    : Error(logMessage(kind, name, status))
    , m_kind(kind)
    , m_name(std::move(name))
    , m_status(status)
    , m_body(std::move(body))
{ }

LLMError LLMError::missingKey(QString name)
{
    return LLMError(Kind::missingKey, std::move(name), 0, {});
}

LLMError LLMError::http(QString name, int status, QString body)
{
    return LLMError(Kind::http, std::move(name), status, std::move(body));
}

LLMError LLMError::badResponse(QString name)
{
    return LLMError(Kind::badResponse, std::move(name), 0, {});
}

LLMError LLMError::http(LLMProvider provider, int status, QByteArray body)
{
    return http(provider.displayName(), status, QString::fromUtf8(body));
}

QString LLMError::collapsedText(const QString &text)
{
    static const QRegularExpression tags(u"<[^>]+>"_s);
    // With Unicode properties on, \s also matches blanks outside ASCII, such as the no-break
    // space.
    static const QRegularExpression spaces(u"\\s+"_s, QRegularExpression::UseUnicodePropertiesOption);
    QString collapsed = text;
    // Tags go first because the blanks they leave must be merged by the next step:
    // "<h1>502</h1><p>Bad" becomes " 502 Bad" and, trimmed, "502 Bad".
    collapsed.replace(tags, u" "_s);
    collapsed.replace(spaces, u" "_s);
    return text::trimmed(collapsed);
}

bool LLMError::isGatewayOutage(int code, const QString &body)
{
    if (code != 502 && code != 503 && code != 504)
        return false;
    // The markers are lower case and looked for only in the first 200 characters of visible text,
    // so a word deep in a long body does not count.
    const QString head = text::lowercased(text::prefixCharacters(collapsedText(body), 200));
    // An empty body, or one made of markup alone, counts as an outage under these three statuses.
    if (head.isEmpty())
        return true;
    for (const QString &marker : { u"bad gateway"_s, u"gateway time-out"_s, u"gateway timeout"_s, u"nginx"_s }) {
        if (head.contains(marker))
            return true;
    }
    // This phrase alone decides only in a short text: "503 service temporarily unavailable" has 35
    // characters and counts, while a text of 60 or more is taken as a message of its own.
    if (head.contains(u"service temporarily unavailable"_s))
        return text::characterCount(head) < 60;
    return false;
}

std::optional<QString> LLMError::serverSentence(const QString &body)
{
    const QString trimmed = text::trimmed(body);
    // Comparing with the collapsed text also refuses inner line breaks and double blanks: "Try
    // again\nlater" collapses to "Try again later" and differs. Exactly 300 characters still pass.
    if (trimmed.isEmpty() || text::characterCount(trimmed) > 300 || trimmed.contains(u'<') || trimmed.startsWith(u'{')
        || trimmed.startsWith(u'[') || collapsedText(trimmed) != trimmed)
        return std::nullopt;
    return trimmed;
}

std::optional<QString> LLMError::appMessage(const QString &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue value = document.object().value(u"error"_s);
    // An "error" that is an object, as in {"error":{"message":"..."}}, gives none here, and
    // userMessage() then shows the start of the raw body.
    if (!value.isString())
        return std::nullopt;
    const QString message = text::trimmed(value.toString());
    if (message.isEmpty())
        return std::nullopt;
    return message;
}

QString LLMError::userMessage() const
{
    switch (m_kind) {
    case Kind::missingKey:
        // Signing in only helps a build that has a backend; without one the user's own key does.
        if (Config::llmViaBackend())
            return m_name
                + u" isn't available in this build — sign in to use managed models, or pick an on-device option."_s;
        if (m_name.startsWith(u"Backend"_s))
            return m_name
                + u" isn't available in this build — pick a provider whose API key you saved in Settings → AI, or an "
                  u"on-device option."_s;
        return m_name + u" isn't available — save its API key in Settings → AI, or pick an on-device option."_s;
    case Kind::badResponse:
        return m_name + u" returned an invalid response."_s;
    case Kind::http:
        break;
    }
    // Tested before the body is quoted, so a proxy's page is replaced by the outage text. A 503
    // with the service's own JSON error normally fails this test and goes on below.
    if (isGatewayOutage(m_status, m_body)) {
        return u"AI features are temporarily unavailable — the AI service could not be reached (down, restarting, or "
               u"unreachable from this network). Recording and on-device transcription still work; try AI again in a "
               u"moment."_s;
    }
    const QString lowered = text::lowercased(m_name);
    // The blank in "backend " lets "Backend (BACKEND_URL)" match but not a longer word that merely
    // starts with "backend".
    if (lowered == u"backend"_s || lowered == u"orchestrate"_s || lowered.startsWith(u"backend "_s)) {
        if (const auto sentence = serverSentence(m_body))
            return *sentence;
    }
    if (const auto message = appMessage(m_body))
        return *message;
    return m_name + u" API error ("_s + QString::number(m_status) + u"): "_s
        + text::prefixCharacters(collapsedText(m_body), 200);
}

} // namespace velmora
