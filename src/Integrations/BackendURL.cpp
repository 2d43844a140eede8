/*
 * Appends path components to a base address, returning nothing instead of throwing when the base
 * or a component is unusable.
 */
#include "Integrations/BackendURL.h"

#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora::BackendURL {

std::optional<QUrl> join(const QString &base, const QStringList &components)
{
    const QString trimmed = text::trimmed(base);
    if (trimmed.isEmpty())
        return std::nullopt;
    QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    QString path = url.path(QUrl::FullyEncoded);
    // "/v1//" with "users" gives "/v1/users".
    while (path.endsWith(u'/'))
        path.chop(1);
    for (const QString &component : components) {
        // An empty component would leave a double slash.
        if (component.isEmpty())
            return std::nullopt;
        // A component never adds a level of its own: "/" and "?" inside it are encoded.
        path += u'/' + QString::fromLatin1(QUrl::toPercentEncoding(component));
    }
    // The path is already encoded; decoded mode would turn "%2F" into "%252F".
    url.setPath(path, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

} // namespace velmora::BackendURL
