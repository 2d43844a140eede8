#include "StoredZIPWriter.h"

#include <QtEndian>

#include <stdexcept>

namespace velmora::StoredZIPWriter {

namespace {

constexpr quint32 zipLocalSignature = 0x04034B50;
constexpr quint32 zipCentralSignature = 0x02014B50;
constexpr quint32 zipEndSignature = 0x06054B50;
constexpr quint16 zipVersion = 20;
constexpr qint64 zipMaxEntries = 65535;
constexpr qint64 zipMax32 = 0xFFFFFFFFLL;
constexpr qint64 zipMaxNameBytes = 65535;

struct ZIPCentralRecord
{
    QByteArray name;
    quint32 crc = 0;
    quint32 size = 0;
    quint32 offset = 0;
};

void zipAppend16(QByteArray &out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void zipAppend32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

[[noreturn]] void zipFail(const ZIPProfile &profile, ZIPLimit limit)
{
    if (profile.fail)
        profile.fail(limit);
    throw std::logic_error("a ZIP profile's fail returned");
}

} // namespace

quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

QByteArray makeArchive(const QList<ZIPEntry> &entries, const ZIPProfile &profile)
{
    if (entries.size() > zipMaxEntries)
        zipFail(profile, ZIPLimit::tooManyParts);
    QByteArray archive;
    QList<ZIPCentralRecord> records;
    records.reserve(entries.size());
    for (const ZIPEntry &entry : entries) {
        if (archive.size() > zipMax32 || entry.data.size() > zipMax32)
            zipFail(profile, ZIPLimit::archiveTooLarge);
        const QByteArray name = entry.name.toUtf8();
        if (name.size() > zipMaxNameBytes)
            zipFail(profile, ZIPLimit::archiveTooLarge);
        const ZIPCentralRecord record { name, crc32(entry.data), quint32(entry.data.size()), quint32(archive.size()) };
        zipAppend32(archive, zipLocalSignature);
        zipAppend16(archive, zipVersion);
        zipAppend16(archive, profile.flags);
        zipAppend16(archive, 0); // stored
        zipAppend16(archive, 0);
        zipAppend16(archive, profile.dosDate);
        zipAppend32(archive, record.crc);
        zipAppend32(archive, record.size);
        zipAppend32(archive, record.size);
        zipAppend16(archive, quint16(name.size()));
        zipAppend16(archive, 0);
        archive.append(name);
        archive.append(entry.data);
        records.append(record);
    }
    const qint64 directoryOffset = archive.size();
    if (directoryOffset > zipMax32)
        zipFail(profile, ZIPLimit::archiveTooLarge);
    for (const ZIPCentralRecord &record : records) {
        zipAppend32(archive, zipCentralSignature);
        zipAppend16(archive, zipVersion);
        zipAppend16(archive, zipVersion);
        zipAppend16(archive, profile.flags);
        zipAppend16(archive, 0);
        zipAppend16(archive, 0);
        zipAppend16(archive, profile.dosDate);
        zipAppend32(archive, record.crc);
        zipAppend32(archive, record.size);
        zipAppend32(archive, record.size);
        zipAppend16(archive, quint16(record.name.size()));
        zipAppend16(archive, 0);
        zipAppend16(archive, 0);
        zipAppend16(archive, 0);
        zipAppend16(archive, 0);
        zipAppend32(archive, 0);
        zipAppend32(archive, record.offset);
        archive.append(record.name);
    }
    if (archive.size() > zipMax32)
        zipFail(profile, ZIPLimit::archiveTooLarge);
    const qint64 directorySize = archive.size() - directoryOffset;
    zipAppend32(archive, zipEndSignature);
    zipAppend16(archive, 0);
    zipAppend16(archive, 0);
    zipAppend16(archive, quint16(records.size()));
    zipAppend16(archive, quint16(records.size()));
    zipAppend32(archive, quint32(directorySize));
    zipAppend32(archive, quint32(directoryOffset));
    zipAppend16(archive, 0);
    return archive;
}

} // namespace velmora::StoredZIPWriter
