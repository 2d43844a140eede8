#pragma once

#include <QUrl>

namespace velmora {

// Where the Google clients send their requests: Google's published hosts in the app, a loopback
// peer in tests. Each is a base URL without a trailing slash; the clients add the fixed paths.
struct GoogleEndpoints
{
    QUrl oauth; // the OAuth 2 API host: /token, /revoke
    QUrl sheetsAPI; // /v4/spreadsheets
    QUrl driveAPI; // /drive/v3/files, /upload/drive/v3/files
    QUrl docsWeb; // the documents web host: /document/d/, /spreadsheets/d/
    QUrl accounts = QUrl(QStringLiteral("https://accounts.google.com")); // /o/oauth2/v2/auth, the consent page

    static GoogleEndpoints google();

    // `base` followed by `path`, or an invalid URL when `base` may not carry credentials: only
    // https, or plain http to a loopback host.
    static QUrl credentialed(const QUrl &base, const QString &path);
};

} // namespace velmora
