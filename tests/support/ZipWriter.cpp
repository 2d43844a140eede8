/*
 * Builds a zip archive in memory: the local entries, then the central directory, then the end
 * record. Some header fields can be overridden, so that an archive may contradict its own data.
 * layout() works out where the directory and the end record begin without building the bytes, so
 * its sizes must follow any change to what archive() writes.
 */
#include "ZipWriter.h"

#include <QtEndian>

#include <zlib.h>

namespace velmora::test {

namespace {

// Zip fields are little-endian whatever the host's byte order.
void put16(QByteArray &out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void put32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

// A payload given by the member goes out untouched, and its CRC and uncompressed size still come
// from `data`. Otherwise method 8 deflates and any other method stores `data` as it is.
QByteArray payloadOf(const ZipMember &member)
{
    if (member.payload)
        return *member.payload;
    return member.method == 8 ? deflateRaw(member.data) : member.data;
}

quint32 crcOf(const QByteArray &data)
{
    return quint32(::crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
}

} // namespace

QByteArray deflateRaw(const QByteArray &data, int level)
{
    z_stream stream {};
    // Negative window bits make zlib leave out its own header and checksum, as zip members need
    // raw deflate data.
    if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // deflateBound() leaves room for the whole result, so a single Z_FINISH call can complete; the
    // buffer is then cut to the bytes produced.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return status == Z_STREAM_END ? out : QByteArray();
}

ZipWriter &ZipWriter::add(const QString &name, const QByteArray &data, quint16 method)
{
    ZipMember member;
    member.name = name.toUtf8();
    member.data = data;
    member.method = method;
    return add(std::move(member));
}

ZipWriter &ZipWriter::add(ZipMember member)
{
    m_members.append(std::move(member));
    return *this;
}

ZipWriter::Layout ZipWriter::layout() const
{
    Layout layout;
    // A sharing member has no local entry, only a directory one. A single member a.txt with 10
    // stored bytes puts the directory at 30 + 5 + 10 = 45 and the end record at 45 + 46 + 5 = 96.
    for (const ZipMember &member : m_members)
        if (!member.sharesWith)
            layout.directoryOffset += 30 + member.name.size() + payloadOf(member).size();
    layout.endRecordOffset = layout.directoryOffset;
    for (const ZipMember &member : m_members)
        layout.endRecordOffset += 46 + member.name.size();
    return layout;
}

QByteArray ZipWriter::archive() const
{
    QByteArray out;
    QList<quint32> offsets;
    QList<QByteArray> payloads;
    for (const ZipMember &member : m_members) {
        // The index must name an earlier member. Both lists still get an entry here, so they stay
        // in step with m_members for the directory loop.
        if (member.sharesWith) {
            offsets.append(offsets.at(*member.sharesWith));
            payloads.append(payloads.at(*member.sharesWith));
            continue;
        }
        const QByteArray payload = payloadOf(member);
        offsets.append(quint32(out.size()));
        payloads.append(payload);
        put32(out, member.localSignature.value_or(0x04034B50));
        put16(out, 20);
        // Bit 0 only marks the member as encrypted, the payload is not changed; 0x0800 says that
        // the name is UTF-8.
        put16(out, quint16((member.encrypted ? 1 : 0) | 0x0800));
        put16(out, member.method);
        put16(out, 0);
        // The DOS date of 1 January 1980, fixed so that the same members give the same bytes.
        put16(out, 0x0021);
        put32(out, crcOf(member.data));
        // Declared sizes change the header alone; offsets follow the bytes really written.
        put32(out, member.declaredCompressedSize.value_or(quint32(payload.size())));
        put32(out, member.declaredUncompressedSize.value_or(quint32(member.data.size())));
        put16(out, quint16(member.name.size()));
        put16(out, 0);
        out.append(member.name);
        out.append(payload);
    }
    const qint64 directoryStart = out.size();
    for (qsizetype i = 0; i < m_members.size(); ++i) {
        const ZipMember &member = m_members.at(i);
        put32(out, centralSignature.value_or(0x02014B50));
        put16(out, 20);
        put16(out, 20);
        put16(out, quint16((member.encrypted ? 1 : 0) | 0x0800));
        put16(out, member.method);
        put16(out, 0);
        put16(out, 0x0021);
        put32(out, crcOf(member.data));
        // For a sharing member this is the size of the payload it points at, while the CRC and
        // uncompressed size are of its own `data`.
        put32(out, member.declaredCompressedSize.value_or(quint32(payloads.at(i).size())));
        put32(out, member.declaredUncompressedSize.value_or(quint32(member.data.size())));
        put16(out, quint16(member.name.size()));
        put16(out, 0);
        put16(out, 0);
        put16(out, 0);
        put16(out, 0);
        put32(out, 0);
        put32(out, offsets.at(i));
        out.append(member.name);
    }
    const qint64 directoryLength = out.size() - directoryStart;
    put32(out, 0x06054B50);
    put16(out, 0);
    put16(out, 0);
    // The count for this disk is always the real one; the overrides reach the total, the
    // directory's size and its offset.
    put16(out, quint16(m_members.size()));
    put16(out, totalEntries.value_or(quint16(m_members.size())));
    put32(out, directorySize.value_or(quint32(directoryLength)));
    put32(out, directoryOffset.value_or(quint32(directoryStart)));
    put16(out, quint16(comment.size()));
    out.append(comment);
    return out;
}

} // namespace velmora::test
