#include "ZipArchive.h"

#include <zlib.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr qint64 zipEndRecordSize = 22;
// The end record plus the largest comment its 16-bit length can announce.
constexpr qint64 zipEndSearchWindow = zipEndRecordSize + 65535;
constexpr qint64 zipCentralRecordSize = 46;
constexpr qint64 zipLocalHeaderSize = 30;
constexpr quint32 zipReaderLocalSignature = 0x04034B50;
constexpr quint32 zipReaderCentralSignature = 0x02014B50;
constexpr quint32 zipReaderEndSignature = 0x06054B50;

} // namespace

ZipReadError::ZipReadError(Kind kind, quint16 method, QString detail, const QString &logText)
    : Error(logText)
    , m_kind(kind)
    , m_method(method)
    , m_detail(std::move(detail))
{ }

ZipReadError ZipReadError::unsupportedMethod(quint16 method)
{
    return ZipReadError(Kind::unsupportedMethod, method, {}, u"ZIP member uses compression method %1"_s.arg(method));
}

ZipReadError ZipReadError::malformed(const QString &detail)
{
    return ZipReadError(Kind::malformed, 0, detail, u"malformed ZIP container: "_s + detail);
}

ZipReadError ZipReadError::entryTooLarge(const QString &name)
{
    return ZipReadError(Kind::entryTooLarge, 0, name, u"ZIP member too large: "_s + name);
}

ZipReadError ZipReadError::notAZipContainer()
{
    return ZipReadError(Kind::notAZipContainer, 0, {}, u"not a ZIP container"_s);
}

ZipReadError ZipReadError::zip64Unsupported()
{
    return ZipReadError(Kind::zip64Unsupported, 0, {}, u"ZIP64 containers are not supported"_s);
}

ZipReadError ZipReadError::encrypted()
{
    return ZipReadError(Kind::encrypted, 0, {}, u"ZIP member is encrypted"_s);
}

std::optional<quint16> ZipArchive::u16(const QByteArray &bytes, qint64 at)
{
    if (at < 0 || at > bytes.size() - 2)
        return std::nullopt;
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData()) + at;
    return quint16(p[0] | (p[1] << 8));
}

std::optional<quint32> ZipArchive::u32(const QByteArray &bytes, qint64 at)
{
    if (at < 0 || at > bytes.size() - 4)
        return std::nullopt;
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData()) + at;
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

// Searched backwards, so a signature inside the comment wins over the real record before it.
std::optional<qint64> ZipArchive::findEndOfCentralDirectory(const QByteArray &bytes)
{
    const qint64 count = bytes.size();
    if (count < zipEndRecordSize)
        return std::nullopt;
    const qint64 lowest = std::max<qint64>(0, count - zipEndSearchWindow);
    for (qint64 at = count - zipEndRecordSize; at >= lowest; --at) {
        if (u32(bytes, at) == zipReaderEndSignature)
            return at;
    }
    return std::nullopt;
}

// Raw DEFLATE (no zlib or gzip wrapper) into a buffer of exactly the declared size: the decoder
// can never write past it, and a longer stream yields its first declared-size bytes.
QByteArray ZipArchive::inflate(const char *source, qint64 sourceSize, qint64 expectedSize, const QString &name,
    const std::function<void()> &between)
{
    // Small enough that a cancel between slices lands within a few milliseconds.
    constexpr qint64 slice = 1024 * 1024;
    if (expectedSize < 1)
        return {};
    if (sourceSize == 0)
        throw ZipReadError::malformed(u"empty payload for "_s + name);
    QByteArray output(expectedSize, '\0');
    z_stream stream {};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        throw ZipReadError::malformed(u"deflate stream for "_s + name);
    // Both sizes come from 32-bit fields, so they fit zlib's counters.
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(source));
    stream.avail_in = uInt(sourceSize);
    stream.next_out = reinterpret_cast<Bytef *>(output.data());
    int status = Z_OK;
    try {
        while (status == Z_OK && qint64(stream.total_out) < expectedSize) {
            const qint64 room = std::min(slice, expectedSize - qint64(stream.total_out));
            stream.avail_out = uInt(room);
            status = ::inflate(&stream, qint64(stream.total_out) + room == expectedSize ? Z_FINISH : Z_NO_FLUSH);
            if (between && status == Z_OK)
                between();
        }
    } catch (...) {
        inflateEnd(&stream);
        throw;
    }
    const qint64 produced = qint64(stream.total_out);
    inflateEnd(&stream);
    const bool decoded = status == Z_STREAM_END || status == Z_OK || status == Z_BUF_ERROR;
    if (!decoded || produced != expectedSize)
        throw ZipReadError::malformed(u"deflate stream for "_s + name);
    return output;
}

ZipArchive::ZipArchive(QByteArray bytes)
    : m_bytes(std::move(bytes))
    , m_entries(readCentralDirectory(m_bytes))
{ }

bool ZipArchive::isZipContainer(const QByteArray &bytes)
{
    if (bytes.size() < 4 || bytes.at(0) != 'P' || bytes.at(1) != 'K')
        return false;
    const char third = bytes.at(2);
    return third == 3 || third == 5 || third == 7;
}

QList<ZipArchive::Entry> ZipArchive::readCentralDirectory(const QByteArray &bytes)
{
    const std::optional<qint64> end = findEndOfCentralDirectory(bytes);
    if (!end)
        throw ZipReadError::notAZipContainer();
    const std::optional<quint16> total = u16(bytes, *end + 10);
    const std::optional<quint32> directorySize = u32(bytes, *end + 12);
    const std::optional<quint32> directoryOffset = u32(bytes, *end + 16);
    if (!total || !directorySize || !directoryOffset)
        throw ZipReadError::malformed(u"end of central directory"_s);
    if (*total == 0xFFFF || *directorySize == 0xFFFFFFFF || *directoryOffset == 0xFFFFFFFF)
        throw ZipReadError::zip64Unsupported();
    QList<Entry> entries;
    if (*total == 0)
        return entries;
    qint64 at = *directoryOffset;
    if (at + 4 > bytes.size())
        throw ZipReadError::malformed(u"central directory record"_s);
    entries.reserve(*total);
    for (int index = 0; index < *total; ++index) {
        if (u32(bytes, at) != zipReaderCentralSignature || at + zipCentralRecordSize > bytes.size())
            throw ZipReadError::malformed(u"central directory record"_s);
        const quint16 flags = *u16(bytes, at + 8);
        const quint16 nameLength = *u16(bytes, at + 28);
        const quint16 extraLength = *u16(bytes, at + 30);
        const quint16 commentLength = *u16(bytes, at + 32);
        if (at + zipCentralRecordSize + nameLength > bytes.size())
            throw ZipReadError::malformed(u"member name"_s);
        Entry entry;
        // Every name is taken as UTF-8 whatever the flags say; bad sequences become U+FFFD.
        entry.name = QString::fromUtf8(bytes.constData() + at + zipCentralRecordSize, nameLength);
        entry.method = *u16(bytes, at + 10);
        entry.compressedSize = *u32(bytes, at + 20);
        entry.uncompressedSize = *u32(bytes, at + 24);
        entry.localHeaderOffset = *u32(bytes, at + 42);
        entry.isEncrypted = (flags & 1) != 0;
        entries.append(std::move(entry));
        at += zipCentralRecordSize + nameLength + extraLength + commentLength;
        if (index + 1 < *total && at + 4 > bytes.size())
            throw ZipReadError::malformed(u"central directory record"_s);
    }
    return entries;
}

std::optional<ZipArchive::Entry> ZipArchive::entry(const QString &name) const
{
    const auto found
        = std::find_if(m_entries.cbegin(), m_entries.cend(), [&](const Entry &e) { return e.name == name; });
    if (found == m_entries.cend())
        return std::nullopt;
    return *found;
}

QByteArray ZipArchive::data(const Entry &entry, qint64 maxBytes, const std::function<void()> &between) const
{
    if (entry.isEncrypted)
        throw ZipReadError::encrypted();
    if (entry.uncompressedSize > maxBytes)
        throw ZipReadError::entryTooLarge(entry.name);
    const qint64 header = entry.localHeaderOffset;
    const std::optional<quint16> nameLength = u16(m_bytes, header + 26);
    const std::optional<quint16> extraLength = u16(m_bytes, header + 28);
    if (u32(m_bytes, header) != zipReaderLocalSignature || !nameLength || !extraLength)
        throw ZipReadError::malformed(u"local header for "_s + entry.name);
    const qint64 start = header + zipLocalHeaderSize + *nameLength + *extraLength;
    const qint64 end = start + entry.compressedSize;
    if (end > m_bytes.size())
        throw ZipReadError::malformed(u"payload range for "_s + entry.name);
    switch (entry.method) {
    case 8:
        return inflate(m_bytes.constData() + start, entry.compressedSize, entry.uncompressedSize, entry.name, between);
    case 0:
        // The stored bytes as they are; the declared uncompressed size is not compared, so the
        // caller's limit holds for the bytes actually returned.
        if (entry.compressedSize > maxBytes)
            throw ZipReadError::entryTooLarge(entry.name);
        return m_bytes.mid(start, entry.compressedSize);
    default:
        throw ZipReadError::unsupportedMethod(entry.method);
    }
}

} // namespace velmora
