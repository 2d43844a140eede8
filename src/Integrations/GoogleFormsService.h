#pragma once

#include "Integrations/GoogleDocumentRequest.h"
#include "Models/Integrations/FetchedDocument.h"
#include "Platform/Async/TaskContext.h"

#include <QHash>
#include <QJsonObject>
#include <QString>

#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

namespace velmora {

// Reads one Google Form: its questions and the first 25 of its responses.
namespace GoogleFormsService {

// Failures of the form are LLMError values named "Google Forms"; a failed responses request
// leaves the questions alone. The text is cut to 20,000 characters.
QCoro::Task<FetchedDocument> read(TaskContext context, QString formID, QString accessToken,
    QNetworkAccessManager &session, GoogleAPIHosts hosts = {});
// "Response N:" blocks of the first 25 responses, each line "  - " + the question's title (by
// `titles`, "Question" when unknown) + ": " + its text answers; empty when none has an answer.
QString renderResponses(const QJsonObject &reply, const QHash<QString, QString> &titles);

} // namespace GoogleFormsService

} // namespace velmora
