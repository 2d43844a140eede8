#include "Integrations/GoogleEndpoints.h"

#include "Config/ConfigSelection.h"

using namespace Qt::StringLiterals;

namespace velmora {

GoogleEndpoints GoogleEndpoints::google()
{
    return { QUrl(u"https://oauth2.googleapis.com"_s), QUrl(u"https://sheets.googleapis.com"_s),
        QUrl(u"https://www.googleapis.com"_s), QUrl(u"https://docs.google.com"_s) };
}

QUrl GoogleEndpoints::credentialed(const QUrl &base, const QString &path)
{
    const QString scheme = base.scheme().toLower();
    if (!base.isValid() || base.host().isEmpty() || !base.query().isEmpty()
        || !(scheme == u"https"_s || (scheme == u"http"_s && Config::isLoopback(base.toString()))))
        return {};
    const QUrl url(base.toString(QUrl::StripTrailingSlash) + path, QUrl::StrictMode);
    return url.isValid() ? url : QUrl();
}

} // namespace velmora
