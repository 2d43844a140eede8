// The backend, local-server and public MCP endpoints, and the analytics user id.
#include "Config.h"
#include "ConfigReading.h"

#include "Log.h"
#include "Platform/Text/UnicodeText.h"

#include <QRegularExpression>

#include <atomic>

using namespace Qt::StringLiterals;

namespace velmora::Config {

using namespace reading;

namespace {

QString withoutTrailingSlashes(QString text)
{
    while (text.endsWith(u'/'))
        text.chop(1);
    return text;
}

// Once per process: backendBaseURL() runs at every backend call.
void warnBackendURLRefused(const char *reason)
{
    // One flag serves every reason: after the first refusal is logged, a later one with another
    // reason stays silent.
    static std::atomic<bool> warned { false };
    // exchange() returns the earlier value, so of several threads refusing at once exactly one
    // logs.
    if (!warned.exchange(true))
        qCWarning(Log::network, "event=backend_url_refused reason=%s result=no_backend", reason);
}

} // namespace

// publicMCPURL() falls back to this address; normalizedBackendURL() never does, since a refused
// build value must mean no backend.
QString builtInBackendURL()
{
    return u"https://api.brindove.app"_s;
}

// Gives either an empty text or an http(s) URL with a host. The lower-cased copy is used only for
// comparing, so the path keeps its case; a trailing slash is kept too.
QString normalizedBackendURL(const QString &buildValue)
{
    QString url = text::trimmed(buildValue);
    const QString word = text::lowercased(url);
    // Empty or one of the words: no backend, model calls go straight to the providers.
    if (word.isEmpty() || word == u"off"_s || word == u"none"_s || word == u"direct"_s || word == u"local"_s)
        return {};
    const bool plain = word.startsWith(u"http://"_s);
    if (!plain && !word.startsWith(u"https://"_s)) {
        // The configure step refuses anything else; never a guessed backend in its place.
        warnBackendURLRefused("not_a_url");
        return {};
    }
    url.replace(0, plain ? 4 : 5, plain ? u"http"_s : u"https"_s);
    // Bearer tokens travel to this URL: only https, or plain http to this machine (tests).
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty() || !parsed.userInfo().isEmpty()) {
        warnBackendURLRefused("not_a_url");
        return {};
    }
    if (plain && !isLoopback(url)) {
        warnBackendURLRefused("not_https");
        return {};
    }
    return url;
}

// Nothing is cached: the build value is normalized again at each call.
QString backendBaseURL(const Environment &environment)
{
    return normalizedBackendURL(environment.build.backendURL);
}

// Both halves are needed: the gateway word "backend" (in any case, with white space around it) and
// a usable URL. A refused URL therefore turns the gateway off as well.
bool llmViaBackend(const Environment &environment)
{
    return text::lowercased(text::trimmed(environment.build.llmGateway)) == u"backend"_s
        && !text::trimmed(backendBaseURL(environment)).isEmpty();
}

// A given base wins even when it is empty; only an absent one reads the setting.
QUrl lmStudioURL(const QString &path, const std::optional<QString> &base, const UserDefaults &defaults)
{
    return lmStudioURL(path, base ? *base : lmStudioBaseURL(defaults));
}

QUrl lmStudioURL(const QString &path, const QString &base)
{
    QString root = withoutTrailingSlashes(text::trimmed(base));
    if (root.endsWith(u"/v1"_s))
        root = withoutTrailingSlashes(root.chopped(3));
    // Without this, the parser would take "localhost" in "localhost:1234" for the scheme.
    if (!root.contains(u"://"_s))
        root.prepend(u"http://"_s);
    const QUrl url(root + u"/v1/"_s + path, QUrl::StrictMode);
    // A URL without a host reaches no server either.
    if (url.isValid() && !url.host().isEmpty())
        return url;
    return QUrl(u"http://127.0.0.1:1234/v1/"_s + path);
}

bool isLoopback(const QString &url)
{
    const QUrl parsed(url);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return false;
    const QString host = text::lowercased(parsed.host());
    if (host == u"localhost"_s || host == u"::1"_s || host == u"[::1]"_s)
        return true;
    // Any address of 127.0.0.0/8, written as four decimal parts; a name that merely starts so
    // ("127.0.0.1.example.com") is another host.
    const QStringList parts = host.split(u'.');
    if (parts.size() != 4 || parts.first() != u"127"_s)
        return false;
    for (const QString &part : parts) {
        bool number = false;
        const int value = part.toInt(&number);
        // toInt() also accepts a sign, so the first character must be a digit. An empty part
        // already fails the number test, which keeps front() from being called on an empty text.
        if (!number || part.size() > 3 || value < 0 || value > 255 || !part.front().isDigit())
            return false;
    }
    return true;
}

// Takes a bare host, already lower-cased by the caller, since the comparisons are case-sensitive.
bool isLoopbackHost(const QString &host)
{
    return host == u"localhost"_s || host == u"127.0.0.1"_s || host == u"::1"_s || host == u"0.0.0.0"_s
        || host.endsWith(u".localhost"_s) || host.endsWith(u".local"_s);
}

QString publicMCPURL(const QString &backend)
{
    QString base = text::trimmed(backend);
    const QUrl parsed(base, QUrl::StrictMode);
    if (parsed.isValid() && text::lowercased(parsed.scheme()) == u"https"_s && !parsed.host().isEmpty()
        && !isLoopbackHost(text::lowercased(parsed.host()))) {
        if (base.endsWith(u'/'))
            base.chop(1);
    } else {
        base = builtInBackendURL();
    }
    return base + u"/mcp"_s;
}

std::optional<QString> analyticsUserID(bool consent, bool optOut, const std::optional<QString> &sessionUserID)
{
    if (!consent || optOut || !sessionUserID)
        return std::nullopt;
    // \z matches only at the very end, whereas $ would also allow a final line break. An e-mail
    // address fails on its "@", so it is never given out as the id.
    static const QRegularExpression allowed(u"\\A[A-Za-z0-9._-]{1,64}\\z"_s);
    const QString id = text::trimmed(*sessionUserID);
    if (id.isEmpty() || !allowed.match(id).hasMatch())
        return std::nullopt;
    return id;
}

std::optional<QString> analyticsUserID(const UserDefaults &defaults, const Environment &environment)
{
    // The session source may be unset, as in an Environment built by a test; that counts as no
    // session.
    const std::optional<KestromSession> session
        = environment.accountSession ? environment.accountSession() : std::nullopt;
    return analyticsUserID(plainBoolean(defaults, Keys::analyticsConsent), plainBoolean(defaults, Keys::funnelOptOut),
        session ? session->userID : std::nullopt);
}

} // namespace velmora::Config
