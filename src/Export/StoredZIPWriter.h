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

// A classic ZIP archive with every entry stored uncompressed (no ZIP64, no data descriptors,
// UTF-8 names), built in memory. Office packages are small enough for this.
namespace StoredZIPWriter {

// The archive bytes of the entries in their order. Throws AssistantDOCXExporter::ExportError
// (tooManyParts past 65,535 entries, archiveTooLarge past the 32-bit sizes and offsets or a name
// of 65,536 UTF-8 bytes); no partial archive is returned.
QByteArray makeArchive(const QList<ZIPEntry> &entries);
// The ZIP format's CRC-32 (reflected 0xEDB88320).
quint32 crc32(const QByteArray &data);

} // namespace StoredZIPWriter

} // namespace velmora
