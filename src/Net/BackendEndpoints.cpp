/*
 * Builds backend addresses and the bearer value: root() gives the configured base, and endpoint()
 * appends a path that brings its own leading slash.
 */
#include "Net/BackendEndpoints.h"

#include "Config/ConfigSelection.h"
#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora::BackendEndpoints {

std::optional<QString> root(const Config::Environment &environment)
{
    QString base = text::trimmed(Config::backendBaseURL(environment));
    if (base.isEmpty())
        return std::nullopt;
    if (base.endsWith(u'/'))
        base.chop(1);
    return base;
}

std::optional<QUrl> endpoint(const QString &root, const char *path)
{
    const QUrl url(root + QString::fromLatin1(path), QUrl::StrictMode);
    // A root without a scheme, such as "host", still parses as a relative URL, hence the separate
    // checks.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

QByteArray bearer(const QString &token)
{
    return "Bearer " + token.toUtf8();
}

} // namespace velmora::BackendEndpoints
