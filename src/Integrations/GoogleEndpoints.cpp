/*
 * Supplies the app's Google base addresses and joins a base and a path into one request URL.
 */
#include "Integrations/GoogleEndpoints.h"

#include "Net/Credentials.h"

using namespace Qt::StringLiterals;

namespace velmora {

GoogleEndpoints GoogleEndpoints::google()
{
    return { QUrl(u"https://oauth2.googleapis.com"_s), QUrl(u"https://sheets.googleapis.com"_s),
        QUrl(u"https://www.googleapis.com"_s), QUrl(u"https://docs.google.com"_s),
        QUrl(u"https://accounts.google.com"_s) };
}

QUrl GoogleEndpoints::credentialed(const QUrl &base, const QString &path)
{
    // A base with a query is refused because the path is appended as text and would end up inside
    // it.
    if (!Net::mayCarryCredentials(base) || !base.query().isEmpty())
        return {};
    const QUrl url(base.toString(QUrl::StripTrailingSlash) + path, QUrl::StrictMode);
    return url.isValid() ? url : QUrl();
}

} // namespace velmora
