#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace velmora::test {

// One member of a fixture archive. The sizes, method and flags written to the central directory
// follow the data unless a field overrides them, so each malformed case is one changed field.
struct ZipMember
{
    // The name bytes as written (UTF-8 for a QString name; any bytes for a broken one).
    QByteArray name;
    QByteArray data;
    // 0 writes the data stored, 8 deflates it; any other number is written with the data stored.
    quint16 method = 0;
    bool encrypted = false;
    // Replaces the payload (the deflated or stored bytes) as written.
    std::optional<QByteArray> payload;
    std::optional<quint32> declaredCompressedSize;
    std::optional<quint32> declaredUncompressedSize;
    // Replaces the local header's signature.
    std::optional<quint32> localSignature;
    // Writes no local header or payload: the directory record points at those of the earlier
    // member with this index, as a crafted archive's records share one payload.
    std::optional<qsizetype> sharesWith;
};

// Builds ZIP containers in memory for the readers' tests: stored and deflated members, a comment
// after the end record, and hand-set end-record fields for ZIP64 and broken directories.
class ZipWriter final
{
public:
    ZipWriter &add(const QString &name, const QByteArray &data, quint16 method = 0);
    ZipWriter &add(ZipMember member);

    // After the end record; its length field says how long it is.
    QByteArray comment;
    std::optional<quint16> totalEntries;
    std::optional<quint32> directorySize;
    std::optional<quint32> directoryOffset;
    std::optional<quint32> centralSignature;

    QByteArray archive() const;

    // Where archive() puts the first central-directory record and the end record.
    struct Layout
    {
        qint64 directoryOffset = 0;
        qint64 endRecordOffset = 0;
    };
    Layout layout() const;

private:
    QList<ZipMember> m_members;
};

// Raw DEFLATE (RFC 1951, no wrapper) of `data`, as a ZIP member holds it.
QByteArray deflateRaw(const QByteArray &data, int level = 6);

} // namespace velmora::test
