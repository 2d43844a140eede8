#pragma once

#include "Platform/Async/Errors.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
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

// A minimal reader of a ZIP container, held in memory or read from an open file: the
// end-of-central-directory record, the central directory, local headers, and stored or DEFLATE
// members. ZIP64, encryption and every other method are refused. A container read from a file is
// never held whole: its directory is read through a small window and each member is streamed,
// so memory follows the slices a reader asks for, not the file. Immutable once built; readable
// from any thread.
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
    // A container in an open regular file of `size` bytes, read with pread on a duplicate of the
    // descriptor (the caller's stays open and its offset is never moved). Reads the central
    // directory at once. Throws ZipReadError (malformed "file read" when the file cannot be read).
    static ZipArchive fromFile(int descriptor, qint64 size);

    // "PK" followed by 3, 5 or 7 (local header, end record, spanning marker); the fourth byte is
    // not looked at, so the first four bytes of a file are enough.
    static bool isZipContainer(const QByteArray &bytes);
    // Every directory record in directory order. Throws ZipReadError.
    static QList<Entry> readCentralDirectory(const QByteArray &bytes);

    // The container's bytes; empty for one read from a file.
    const QByteArray &bytes() const { return m_bytes; }
    // In directory order; names may repeat.
    const QList<Entry> &entries() const { return m_entries; }
    // The first entry with exactly this (case-sensitive) name.
    std::optional<Entry> entry(const QString &name) const;

    // The member's bytes, decoded afresh on every call. The declared uncompressed size is checked
    // against `maxBytes` before anything is allocated. A large member is inflated in slices, with
    // `between` run after each (it may throw to stop the read). Throws ZipReadError.
    QByteArray data(const Entry &entry, qint64 maxBytes, const std::function<void()> &between = {}) const;

    // Whether two members share bytes of the container: directory records that point into one
    // payload would hand the same bytes out once for each record. A member whose local header
    // cannot be read counts with its header alone.
    bool hasOverlappingMembers() const;

    // Inflated slices of the member's bytes.
    using Sink = std::function<bool(QByteArrayView slice)>;
    // The largest slice a sink is given.
    static constexpr qint64 sliceBytes = 64 * 1024;
    // The member's bytes handed to `sink` in slices of at most sliceBytes, in order, as they are
    // decoded, with `between` run after each slice (it may throw to stop the read); nothing holds
    // the whole member. The sink returns false once it wants no more: the read ends there,
    // without looking at the rest of the stream. The same checks as data() apply, and a stream
    // that ends before its declared size throws after the sink has seen what it held. Throws
    // ZipReadError.
    void read(const Entry &entry, qint64 maxBytes, const Sink &sink, const std::function<void()> &between = {}) const;

    // Where a container's bytes come from: memory or an open file.
    class Source;

private:
    explicit ZipArchive(std::shared_ptr<const Source> source);

    QByteArray m_bytes;
    std::shared_ptr<const Source> m_source;
    QList<Entry> m_entries;
};

} // namespace velmora
