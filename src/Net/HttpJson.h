#pragma once

#include <QByteArray>
#include <QJsonObject>

#include <optional>

namespace velmora::Http {

// A reply body read as a JSON object; none for invalid JSON or any other top-level value.
std::optional<QJsonObject> jsonObject(const QByteArray &json);

} // namespace velmora::Http
