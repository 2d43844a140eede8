#pragma once

#include <QByteArray>
#include <QString>

// The MIME type of one encoded image from its leading bytes.
namespace velmora::ImageMime {

// "image/png", "image/gif", "image/webp", else "image/jpeg".
QString type(const QByteArray &bytes);

// "data:" + type + ";base64," + the bytes in standard Base64.
QString dataURL(const QByteArray &bytes);

} // namespace velmora::ImageMime
