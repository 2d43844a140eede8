/*
 * Decides by scheme and host whether a URL may receive a credential: https to any host, http only
 * to loopback.
 */
#include "Net/Credentials.h"

#include "Config/ConfigSelection.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace velmora::Net {

bool mayCarryCredentials(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == u"https"_s || (scheme == u"http"_s && Config::isLoopback(url.toString()));
}

} // namespace velmora::Net
