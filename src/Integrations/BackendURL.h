#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// How every account-server endpoint is formed from the configured base URL, so that a base with or
// without trailing slashes reaches the same path for uploads and deletions alike.
namespace velmora::BackendURL {

// The base trimmed of white space and line breaks, its path's trailing slashes dropped, then each
// component as one percent-encoded path segment. None when the base is empty, does not parse, or
// has no scheme or host, and when a component is empty.
std::optional<QUrl> join(const QString &base, const QStringList &components);

} // namespace velmora::BackendURL
