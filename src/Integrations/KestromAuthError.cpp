/*
 * Builds the account service's errors and the one line of text shown for each. The factories fix
 * kind and status, the private constructor gives describe()'s text to the Error base, and
 * userMessage() works the same text out again from the stored fields. Nothing here calls
 * boundedServerText(), so http() keeps its message as given and the caller has to clean a server's
 * text first.
 */
#include "Integrations/KestromAuthError.h"

#include "Net/HttpExchange.h"
#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

QString describe(KestromAuthError::Kind kind, int status, const QString &message)
{
    switch (kind) {
    case KestromAuthError::Kind::http:
        if (!message.isEmpty())
            return message;
        // Without a message the status is the only detail left: http(503, {}) reads "Sign-in
        // failed (503)."
        return u"Sign-in failed ("_s + QString::number(status) + u")."_s;
    case KestromAuthError::Kind::noBackend:
        return u"This build isn't connected to a backend yet — sign-in is unavailable."_s;
    case KestromAuthError::Kind::badResponse:
        return u"The server returned an unexpected response."_s;
    }
    return {};
}

// Characters that would break a one-line notice or reorder what is shown around them.
bool isUnsafeForDisplay(char32_t scalar)
{
    if (scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F))
        return true;
    if ((scalar >= 0x200B && scalar <= 0x200F) || (scalar >= 0x2028 && scalar <= 0x202E)
        || (scalar >= 0x2066 && scalar <= 0x2069) || scalar == 0xFEFF)
        return true;
    return false;
}

} // namespace

// The base is initialized before the members, so describe() reads `message` before the last
// initializer moves it away.
KestromAuthError::KestromAuthError(Kind kind, int status, QString message)
    : Error(describe(kind, status, message))
    , m_kind(kind)
    , m_status(status)
    , m_serverMessage(std::move(message))
{ }

KestromAuthError KestromAuthError::http(int status, QString message)
{
    return KestromAuthError(Kind::http, status, std::move(message));
}

KestromAuthError KestromAuthError::noBackend()
{
    return KestromAuthError(Kind::noBackend, 0, {});
}

KestromAuthError KestromAuthError::badResponse()
{
    return KestromAuthError(Kind::badResponse, 0, {});
}

QString KestromAuthError::userMessage() const
{
    return describe(m_kind, m_status, m_serverMessage);
}

QString KestromAuthError::boundedServerText(const QString &text)
{
    QString cleaned;
    cleaned.reserve(text.size());
    bool pendingSpace = false;
    for (const uint value : text.toUcs4()) {
        const char32_t scalar = value;
        if (isUnsafeForDisplay(scalar) || QChar::isSpace(scalar)) {
            // The space is only noted here and written before the next kept character, so leading
            // and trailing runs vanish: " a\r\n\tb " becomes "a b".
            pendingSpace = !cleaned.isEmpty();
            continue;
        }
        if (pendingSpace)
            cleaned.append(u' ');
        pendingSpace = false;
        cleaned.append(QString::fromUcs4(&scalar, 1));
    }
    return Http::boundedMessage(cleaned);
}

} // namespace velmora
