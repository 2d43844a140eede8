#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace velmora {

// One named part of a package.
struct ZIPEntry
{
    QString name;
    QByteArray data;
};

// A limit of the classic ZIP layout that a package crossed.
enum class ZIPLimit {
    archiveTooLarge,
    tooManyParts,
};

// What differs between the packages this app writes: the general-purpose flags and the MS-DOS
// date in every header, and the error a package reports when it crosses a limit. `fail` must
// throw; it is a plain function so a profile is a constant.
struct ZIPProfile
{
    quint16 flags = 0;
    quint16 dosDate = 0;
    void (*fail)(ZIPLimit limit) = nullptr;
};

// A classic ZIP archive with every entry stored uncompressed (no ZIP64, no data descriptors, no
// extra fields), built in memory. Office packages are small enough for this.
namespace StoredZIPWriter {

// The archive bytes of the entries in their order, with the profile's header fields. Throws what
// the profile's `fail` throws for tooManyParts past 65,535 entries and archiveTooLarge past the
// 32-bit sizes and offsets or a name of 65,536 UTF-8 bytes; no partial archive is returned.
QByteArray makeArchive(const QList<ZIPEntry> &entries, const ZIPProfile &profile);
// The ZIP format's CRC-32 (reflected 0xEDB88320).
quint32 crc32(const QByteArray &data);

} // namespace StoredZIPWriter

} // namespace velmora
