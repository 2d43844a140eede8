#pragma once

#include "Platform/Async/Errors.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace velmora {

// Why a ZIP container or one of its members could not be read. It has no user-facing text of its
// own: the Office readers turn it into words for the user.
class ZipReadError final : public Error
{
public:
    enum class Kind { unsupportedMethod, malformed, entryTooLarge, notAZipContainer, zip64Unsupported, encrypted };

    static ZipReadError unsupportedMethod(quint16 method);
    // `detail` names the structure: "end of central directory", "central directory record",
    // "member name", or "local header for ", "payload range for ", "empty payload for ",
    // "deflate stream for " followed by the member name.
    static ZipReadError malformed(const QString &detail);
    static ZipReadError entryTooLarge(const QString &name);
    static ZipReadError notAZipContainer();
    static ZipReadError zip64Unsupported();
    static ZipReadError encrypted();

    Kind kind() const { return m_kind; }
    quint16 method() const { return m_method; }
    // The malformed detail, or the member name of entryTooLarge.
    const QString &detail() const { return m_detail; }

    friend bool operator==(const ZipReadError &a, const ZipReadError &b)
    {
        return a.m_kind == b.m_kind && a.m_method == b.m_method && a.m_detail == b.m_detail;
    }

private:
    ZipReadError(Kind kind, quint16 method, QString detail, const QString &logText);
    Kind m_kind;
    quint16 m_method;
    QString m_detail;
};

// A minimal reader of a ZIP container held in memory: the end-of-central-directory record, the
// central directory, local headers, and stored or DEFLATE members. ZIP64, encryption and every
// other method are refused. Immutable once built; readable from any thread.
class ZipArchive final
{
public:
    struct Entry
    {
        // The directory record's name bytes as UTF-8, invalid sequences replaced by U+FFFD.
        QString name;
        // 0 stored, 8 DEFLATE; any other method is refused when the member is read.
        quint16 method = 0;
        qint64 compressedSize = 0;
        qint64 uncompressedSize = 0;
        qint64 localHeaderOffset = 0;
        bool isEncrypted = false;

        friend bool operator==(const Entry &, const Entry &) = default;
    };

    // Reads the central directory at once. Throws ZipReadError.
    explicit ZipArchive(QByteArray bytes);

    // "PK" followed by 3, 5 or 7 (local header, end record, spanning marker); the fourth byte is
    // not looked at, so the first four bytes of a file are enough.
    static bool isZipContainer(const QByteArray &bytes);
    // Every directory record in directory order. Throws ZipReadError.
    static QList<Entry> readCentralDirectory(const QByteArray &bytes);

    const QByteArray &bytes() const { return m_bytes; }
    // In directory order; names may repeat.
    const QList<Entry> &entries() const { return m_entries; }
    // The first entry with exactly this (case-sensitive) name.
    std::optional<Entry> entry(const QString &name) const;

    // The member's bytes, decoded afresh on every call. The declared uncompressed size is checked
    // against `maxBytes` before anything is allocated. A large member is inflated in slices, with
    // `between` run after each (it may throw to stop the read). Throws ZipReadError.
    QByteArray data(const Entry &entry, qint64 maxBytes, const std::function<void()> &between = {}) const;

private:
    // Little-endian reads; none when the position is negative or the read would pass the end.
    static std::optional<quint16> u16(const QByteArray &bytes, qint64 at);
    static std::optional<quint32> u32(const QByteArray &bytes, qint64 at);
    static std::optional<qint64> findEndOfCentralDirectory(const QByteArray &bytes);
    static QByteArray inflate(const char *source, qint64 sourceSize, qint64 expectedSize, const QString &name,
        const std::function<void()> &between);

    QByteArray m_bytes;
    QList<Entry> m_entries;
};

} // namespace velmora
