#pragma once

#include "Integrations/GoogleDocumentRequest.h"
#include "Models/Integrations/FetchedDocument.h"
#include "Platform/Async/TaskContext.h"

#include <QJsonObject>
#include <QString>

#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

namespace velmora {

// Reads one Google Slides presentation as its title and the text of each slide.
namespace GoogleSlidesService {

// Failures are LLMError values named "Google Slides"; transport errors and cancellation pass
// through.
QCoro::Task<FetchedDocument> read(TaskContext context, QString presentationID, QString accessToken,
    QNetworkAccessManager &session, GoogleAPIHosts hosts = {});
// "Slide N\n" + the slide's text for every slide with text, numbered by position, a blank line
// apart; the title "Google Slides" without one.
FetchedDocument parse(const QJsonObject &reply);

} // namespace GoogleSlidesService

} // namespace velmora
