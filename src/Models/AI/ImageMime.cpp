/*
 * Guesses an image's MIME type from its leading bytes, with JPEG as the fallback, and puts that
 * guess into data URLs.
 */
#include "ImageMime.h"

using namespace Qt::StringLiterals;

namespace velmora::ImageMime {

QString type(const QByteArray &bytes)
{
    if (bytes.size() < 4)
        return u"image/jpeg"_s;
    // Where char is signed, 0xFF would read as -1 and the comparisons below would fail without
    // this cast.
    const auto byte = [&bytes](qsizetype at) { return static_cast<unsigned char>(bytes[at]); };
    if (byte(0) == 0xFF && byte(1) == 0xD8)
        return u"image/jpeg"_s;
    if (byte(0) == 0x89 && byte(1) == 0x50)
        return u"image/png"_s;
    if (bytes.startsWith("GI"))
        return u"image/gif"_s;
    if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP")
        return u"image/webp"_s;
    return u"image/jpeg"_s;
}

QString dataURL(const QByteArray &bytes)
{
    return u"data:"_s + type(bytes) + u";base64,"_s + QString::fromLatin1(bytes.toBase64());
}

} // namespace velmora::ImageMime
