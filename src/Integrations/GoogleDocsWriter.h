#pragma once

#include "Integrations/GoogleEndpoints.h"
#include "Platform/Async/TaskContext.h"

#include <QString>

#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

namespace velmora {

// A Google Docs document the app created.
struct GoogleDocsCreatedDoc
{
    QString id;
    QString url;

    friend bool operator==(const GoogleDocsCreatedDoc &, const GoogleDocsCreatedDoc &) = default;
};

// Uploads an HTML page to Drive as a multipart upload that Drive converts into a Google Docs
// document. Main thread; the network wait suspends.
namespace GoogleDocsWriter {

using CreatedDoc = GoogleDocsCreatedDoc;

inline constexpr const char *boundary = "brindove-doc-boundary-8f3a1c";

// The multipart/related body: the metadata part, then the page.
QByteArray uploadBody(const QString &title, const QString &html);

// Throws LLMError (http with "Google Docs" for a refusal, badResponse for a reply without an id
// or a host that may not carry the token), the transport errors or CancellationError.
QCoro::Task<CreatedDoc> create(TaskContext context, QString title, QString html, QString accessToken,
    QNetworkAccessManager &session, GoogleEndpoints endpoints = GoogleEndpoints::google());

} // namespace GoogleDocsWriter

} // namespace velmora
