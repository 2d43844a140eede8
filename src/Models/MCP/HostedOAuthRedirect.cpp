/*
 * Decides which redirect address an OAuth sign-in uses, and recognises when a server has turned
 * the hosted one down. redirectURI falls back to the loopback address at each check that fails, so
 * the hosted form is reached only when all pass. A caller that sees registrationRefusedRedirect
 * return true can pass that on as hostedRedirectRefused to get the loopback address.
 */
#include "HostedOAuthRedirect.h"

#include "Platform/Async/Errors.h"
#include "Platform/Text/UnicodeText.h"

#include <QSet>

using namespace Qt::StringLiterals;

namespace velmora {

bool HostedOAuthRedirect::isLoopbackOnlyProvider(const QString &serverID)
{
    static const QSet<QString> providers { u"asana"_s, u"intercom"_s };
    return providers.contains(serverID);
}

bool HostedOAuthRedirect::isHostedPreRegisteredPublicProvider(const QString &serverID)
{
    static const QSet<QString> providers { u"slack"_s };
    return providers.contains(serverID);
}

QUrl HostedOAuthRedirect::loopbackURI(quint16 port)
{
    return QUrl(u"http://127.0.0.1:"_s + QString::number(port) + u"/callback"_s);
}

QUrl HostedOAuthRedirect::redirectURI(const QString &serverID, quint16 port, const QString &backendBaseURL,
    bool isCustom, bool usesPreRegisteredClient, bool hostedRedirectRefused)
{
    const QUrl loopback = loopbackURI(port);
    if (isCustom || hostedRedirectRefused)
        return loopback;
    if (usesPreRegisteredClient && !isHostedPreRegisteredPublicProvider(serverID))
        return loopback;
    if (isLoopbackOnlyProvider(serverID))
        return loopback;
    QString base = text::trimmed(backendBaseURL);
    if (base.endsWith(u'/'))
        base.chop(1);
    if (!base.startsWith(u"https://"_s))
        return loopback;
    const QUrl hosted(base + u"/connect/callback/"_s + QString::number(port), QUrl::StrictMode);
    if (!hosted.isValid() || hosted.host().isEmpty())
        return loopback;
    return hosted;
}

bool HostedOAuthRedirect::registrationRefusedRedirect(const QString &errorDescription)
{
    return text::lowercased(errorDescription).contains(u"invalid_redirect_uri"_s);
}

bool HostedOAuthRedirect::registrationRefusedRedirect(const std::exception_ptr &error)
{
    if (!error)
        return false;
    // An exception_ptr can't be inspected directly, so it is rethrown here to reach its type;
    // nothing escapes, as the last handler answers false.
    try {
        std::rethrow_exception(error);
    } catch (const Error &known) {
        // The user-facing text, and the underlying message a friendlier text may have replaced.
        return registrationRefusedRedirect(known.userMessage()) || registrationRefusedRedirect(known.message());
    } catch (const std::exception &other) {
        return registrationRefusedRedirect(QString::fromUtf8(other.what()));
    } catch (...) {
        return false;
    }
}

} // namespace velmora
