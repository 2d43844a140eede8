#pragma once

#include "Config/LLMModel.h"
#include "Platform/Async/TaskContext.h"

#include <QByteArray>

#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

namespace velmora::LLMCatalog {

// Reads the backend's model list ("/api/llm/models", a plain GET) and, when it decodes to at
// least one known model, puts it and its routing advert in place of the current lists. Every
// failure leaves the catalogue as it was; never throws (a cancellation aside).
QCoro::Task<void> hydrate(TaskContext context, QString baseURL, QNetworkAccessManager &session);

// The backend's list: "models" rows of "id", "provider", "supportsVision" (all required) and an
// optional "routing" object with a required "auto" flag. None when it doesn't decode.
std::optional<std::pair<QList<CatalogEntry>, std::optional<RoutingAdvert>>> decodeModelList(const QByteArray &body);

} // namespace velmora::LLMCatalog
