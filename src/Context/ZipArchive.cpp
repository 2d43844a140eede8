/*
 * Lists the members of a ZIP container held in memory or in an open file and hands out their
 * contents. Construction finds the end record from the back and walks the central directory into a
 * list of entries; read() then locates a member through its local header and passes the payload to
 * a sink in slices, stored or inflated with zlib. The container's bytes sit behind a shared
 * constant Source, while the moving read window belongs to each call. Malformed, encrypted, too
 * large or unsupported input ends in a ZipReadError.
 */
#include "ZipArchive.h"

#include "OfficeFile.h"

#include <QScopeGuard>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr qint64 zipEndRecordSize = 22;
// The end record plus the largest comment its 16-bit length can announce.
constexpr qint64 zipEndSearchWindow = zipEndRecordSize + 65535;
// The fixed parts of the two headers; name, extra field and, in the directory, a comment follow
// with lengths of their own.
constexpr qint64 zipCentralRecordSize = 46;
constexpr qint64 zipLocalHeaderSize = 30;
// Signatures as they read in little-endian order: 0x04034B50 is stored as the bytes 50 4B 03 04,
// "PK" and two numbers.
constexpr quint32 zipReaderLocalSignature = 0x04034B50;
constexpr quint32 zipReaderCentralSignature = 0x02014B50;
constexpr quint32 zipReaderEndSignature = 0x06054B50;

} // namespace

// `method` has a meaning only for unsupportedMethod and is 0 otherwise. `detail` is the damaged
// place for malformed, the member's name for entryTooLarge and empty for the rest.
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

// The container's bytes, from memory or from an open file; a file is read with pread, so one
// Source serves every thread at once.
class ZipArchive::Source
{
public:
    explicit Source(QByteArray bytes)
        : m_bytes(std::move(bytes))
        , m_size(m_bytes.size())
    { }
    // Takes over the descriptor, which the destructor closes. A negative descriptor marks a source
    // held in memory.
    Source(int descriptor, qint64 size)
        : m_descriptor(descriptor)
        , m_size(size)
    { }
    ~Source()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    Q_DISABLE_COPY_MOVE(Source)

    qint64 size() const { return m_size; }
    // Empty for a source that reads from a file.
    const QByteArray &bytes() const { return m_bytes; }

    // Up to `count` bytes from `at` (fewer at the end of the data, or of a file cut short), held
    // in `scratch` when they come from a file. Throws ZipReadError when the file cannot be read.
    QByteArrayView readAt(qint64 at, qint64 count, QByteArray &scratch) const
    {
        // A position at or past the end makes the count zero, which gives an empty view.
        count = std::max<qint64>(0, std::min(count, m_size - at));
        if (at < 0 || count == 0)
            return {};
        // A view straight into the held bytes, with no copy; `scratch` stays untouched.
        if (m_descriptor < 0)
            return QByteArrayView(m_bytes).sliced(at, count);
        std::optional<QByteArray> bytes = OfficeFile::readAt(m_descriptor, at, count);
        if (!bytes)
            throw ZipReadError::malformed(u"file read"_s);
        // The view points into `scratch`, so it ends with the next read into the same array.
        scratch = std::move(*bytes);
        return scratch;
    }

private:
    QByteArray m_bytes;
    int m_descriptor = -1;
    qint64 m_size = 0;
};

namespace {

// Little-endian fields of a container, read through a window of the source that moves to each
// position asked for: a file's directory is walked without holding more than a few windows.
class FieldReader
{
public:
    explicit FieldReader(const ZipArchive::Source &source)
        : m_source(source)
    { }

    // None when the position is negative or the read would pass the end.
    std::optional<QByteArrayView> at(qint64 offset, qint64 count)
    {
        // Compared by subtraction, so that a huge offset cannot overflow a sum.
        if (offset < 0 || count < 0 || offset > m_source.size() - count)
            return std::nullopt;
        if (offset < m_start || offset + count > m_start + m_view.size()) {
            // Centred on the position, so that a backward search and a forward walk both find
            // their next fields in the same window.
            const qint64 from
                = std::clamp<qint64>(offset - windowBytes / 2, 0, std::max<qint64>(0, m_source.size() - windowBytes));
            // In a 200 KiB file a field at 100 KiB gets the window from 68 to 132 KiB. The length
            // read below grows when needed, since a name of up to 65,535 bytes may start in the
            // middle of the window and reach past it.
            m_start = std::min(from, offset);
            m_view = m_source.readAt(m_start, std::max(windowBytes, offset + count - m_start), m_scratch);
            // The file may have become shorter than the size the source was given.
            if (offset + count > m_start + m_view.size())
                return std::nullopt;
        }
        // Valid until the next call, which may move the window and replace the bytes behind it.
        return m_view.sliced(offset - m_start, count);
    }
    std::optional<quint16> u16(qint64 offset)
    {
        const std::optional<QByteArrayView> field = at(offset, 2);
        if (!field)
            return std::nullopt;
        const auto *p = reinterpret_cast<const uchar *>(field->data());
        // Put together byte by byte, so neither the host's byte order nor the field's alignment
        // matters.
        return quint16(p[0] | (p[1] << 8));
    }
    std::optional<quint32> u32(qint64 offset)
    {
        const std::optional<QByteArrayView> field = at(offset, 4);
        if (!field)
            return std::nullopt;
        const auto *p = reinterpret_cast<const uchar *>(field->data());
        // Each byte is widened before the shift; as an int, a high byte of 0x80 or more would run
        // into the sign bit.
        return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
    }
    qint64 size() const { return m_source.size(); }

private:
    static constexpr qint64 windowBytes = 64 * 1024;

    const ZipArchive::Source &m_source;
    QByteArray m_scratch;
    qint64 m_start = 0;
    QByteArrayView m_view;
};

// Searched backwards, so a signature inside the comment wins over the real record before it.
std::optional<qint64> findEndOfCentralDirectory(FieldReader &fields)
{
    // The record can start no later than 22 bytes before the end, and no earlier than a full
    // comment allows: in a container of 100,000 bytes the search runs from 99,978 down to 34,443.
    const qint64 count = fields.size();
    if (count < zipEndRecordSize)
        return std::nullopt;
    const qint64 lowest = std::max<qint64>(0, count - zipEndSearchWindow);
    for (qint64 at = count - zipEndRecordSize; at >= lowest; --at) {
        if (fields.u32(at) == zipReaderEndSignature)
            return at;
    }
    return std::nullopt;
}

QList<ZipArchive::Entry> centralDirectory(const ZipArchive::Source &source)
{
    FieldReader fields(source);
    const std::optional<qint64> end = findEndOfCentralDirectory(fields);
    if (!end)
        throw ZipReadError::notAZipContainer();
    const std::optional<quint16> total = fields.u16(*end + 10);
    const std::optional<quint32> directorySize = fields.u32(*end + 12);
    const std::optional<quint32> directoryOffset = fields.u32(*end + 16);
    if (!total || !directorySize || !directoryOffset)
        throw ZipReadError::malformed(u"end of central directory"_s);
    // All ones in any of these fields say that the real value is in a ZIP64 record, which is not
    // read.
    if (*total == 0xFFFF || *directorySize == 0xFFFFFFFF || *directoryOffset == 0xFFFFFFFF)
        throw ZipReadError::zip64Unsupported();
    QList<ZipArchive::Entry> entries;
    // An empty container is valid and has no entries; its directory offset is not looked at.
    if (*total == 0)
        return entries;
    // Held in 64 bits, so that adding lengths to a 32-bit offset cannot wrap.
    qint64 at = *directoryOffset;
    const qint64 size = fields.size();
    if (at + 4 > size)
        throw ZipReadError::malformed(u"central directory record"_s);
    entries.reserve(*total);
    // The names together stay far below what a directory of real members needs, however many
    // bytes the file gives them.
    constexpr qint64 nameBytesLimit = 8LL * 1024 * 1024;
    qint64 nameBytes = 0;
    // The count of records bounds the walk; the directory size read above serves only the ZIP64
    // test.
    for (int index = 0; index < *total; ++index) {
        // The fixed part must fit before its fields are read, as the reads below use their results
        // without testing them. A signature that cannot be read compares unequal and is refused
        // here too.
        if (fields.u32(at) != zipReaderCentralSignature || at + zipCentralRecordSize > size)
            throw ZipReadError::malformed(u"central directory record"_s);
        const quint16 flags = *fields.u16(at + 8);
        const quint16 nameLength = *fields.u16(at + 28);
        const quint16 extraLength = *fields.u16(at + 30);
        const quint16 commentLength = *fields.u16(at + 32);
        nameBytes += nameLength;
        // This view lasts only until another field is read, so the name has to become a QString
        // before the reads further down.
        const std::optional<QByteArrayView> name = fields.at(at + zipCentralRecordSize, nameLength);
        if (!name || nameBytes > nameBytesLimit)
            throw ZipReadError::malformed(u"member name"_s);
        ZipArchive::Entry entry;
        // Every name is taken as UTF-8 whatever the flags say; bad sequences become U+FFFD.
        entry.name = QString::fromUtf8(*name);
        entry.method = *fields.u16(at + 10);
        entry.compressedSize = *fields.u32(at + 20);
        entry.uncompressedSize = *fields.u32(at + 24);
        entry.localHeaderOffset = *fields.u32(at + 42);
        // Bit 0 of the flags marks an encrypted member. It is still listed, and refused when it is
        // read.
        entry.isEncrypted = (flags & 1) != 0;
        entries.append(std::move(entry));
        // Moves to the next record: with a name of 17 bytes and neither extra field nor comment,
        // 63 bytes on.
        at += zipCentralRecordSize + nameLength + extraLength + commentLength;
        // Tested only when another record is due, as nothing needs to be read after the last.
        if (index + 1 < *total && at + 4 > size)
            throw ZipReadError::malformed(u"central directory record"_s);
    }
    return entries;
}

// Raw DEFLATE (no zlib or gzip wrapper) of the payload at `start`, handed on in slices and never
// past the declared size: a longer stream yields its first declared-size bytes.
void inflate(const ZipArchive::Source &source, qint64 start, const ZipArchive::Entry &entry,
    const ZipArchive::Sink &sink, const std::function<void()> &between)
{
    const qint64 sourceSize = entry.compressedSize;
    const qint64 expectedSize = entry.uncompressedSize;
    // A member declared empty gives no slice, and its payload is not looked at.
    if (expectedSize < 1)
        return;
    if (sourceSize == 0)
        throw ZipReadError::malformed(u"empty payload for "_s + entry.name);
    z_stream stream {};
    // Negative window bits tell zlib to expect no header or checksum around the data.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        throw ZipReadError::malformed(u"deflate stream for "_s + entry.name);
    // Frees zlib's state on every way out, including exceptions from the sink or from `between`.
    const auto ending = qScopeGuard([&stream] { inflateEnd(&stream); });
    QByteArray input;
    // One buffer serves all slices, so the sink must use or copy a slice before it returns.
    QByteArray output(ZipArchive::sliceBytes, Qt::Uninitialized);
    qint64 consumed = 0;
    qint64 produced = 0;
    int status = Z_OK;
    while (produced < expectedSize) {
        // Input is refilled only once zlib has used it up, because next_in still points into the
        // previous chunk until then.
        if (stream.avail_in == 0 && consumed < sourceSize) {
            const qint64 wanted = std::min(ZipArchive::sliceBytes, sourceSize - consumed);
            const QByteArrayView chunk = source.readAt(start + consumed, wanted, input);
            if (chunk.size() < wanted)
                throw ZipReadError::malformed(u"payload range for "_s + entry.name);
            // The cast only satisfies zlib's type; inflate does not write to its input.
            stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(chunk.data()));
            stream.avail_in = uInt(chunk.size());
            consumed += chunk.size();
        }
        // The last slice is offered just the bytes still missing, which is how output stops at the
        // declared size. For a member of 100 bytes the first call already gets room for 100.
        const qint64 room = std::min(ZipArchive::sliceBytes, expectedSize - produced);
        stream.next_out = reinterpret_cast<Bytef *>(output.data());
        stream.avail_out = uInt(room);
        status = ::inflate(&stream, Z_NO_FLUSH);
        const qint64 made = room - qint64(stream.avail_out);
        produced += made;
        // A sink that returns false has had enough: reading ends without an error, and the
        // declared size is not checked.
        if (made > 0 && !sink(QByteArrayView(output.constData(), made)))
            return;
        // Besides the end of the stream and errors, this stops a stream cut short, where all input
        // is used and nothing more comes out; without it the loop could not end.
        if (status != Z_OK || (made == 0 && stream.avail_in == 0 && consumed == sourceSize))
            break;
        if (between)
            between();
    }
    // Running out of input is not itself counted as a decoding error; the comparison of sizes then
    // catches a stream that gave too little.
    const bool decoded = status == Z_STREAM_END || status == Z_OK || status == Z_BUF_ERROR;
    if (!decoded || produced != expectedSize)
        throw ZipReadError::malformed(u"deflate stream for "_s + entry.name);
}

} // namespace

// Members are initialised in the order the class declares them, and these need m_bytes first, then
// m_source, then m_entries: `source` is read before it is moved from, and the directory is read
// through the moved pointer. For a file, m_bytes stays empty.
ZipArchive::ZipArchive(std::shared_ptr<const Source> source)
    : m_bytes(source->bytes())
    , m_source(std::move(source))
    , m_entries(centralDirectory(*m_source))
{ }

ZipArchive::ZipArchive(QByteArray bytes)
    : ZipArchive(std::make_shared<const Source>(std::move(bytes)))
{ }

ZipArchive ZipArchive::fromFile(int descriptor, qint64 size)
{
    // The archive reads through a duplicate of its own, so the caller may close the descriptor it
    // passed. The Source owns the duplicate and closes it, also when listing the directory throws.
    const int own = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        throw ZipReadError::malformed(u"file read"_s);
    return ZipArchive(std::make_shared<const Source>(own, size));
}

bool ZipArchive::isZipContainer(const QByteArray &bytes)
{
    // Looks at the first bytes alone: after "PK", 3 begins a local header and 5 the end record of
    // an empty container. A match does not mean that the directory can be read.
    if (bytes.size() < 4 || bytes.at(0) != 'P' || bytes.at(1) != 'K')
        return false;
    const char third = bytes.at(2);
    return third == 3 || third == 5 || third == 7;
}

QList<ZipArchive::Entry> ZipArchive::readCentralDirectory(const QByteArray &bytes)
{
    return centralDirectory(Source(bytes));
}

std::optional<ZipArchive::Entry> ZipArchive::entry(const QString &name) const
{
    // Names are compared exactly, with case. When several members share a name, the first in the
    // directory is returned.
    const auto found
        = std::find_if(m_entries.cbegin(), m_entries.cend(), [&](const Entry &e) { return e.name == name; });
    if (found == m_entries.cend())
        return std::nullopt;
    return *found;
}

void ZipArchive::read(const Entry &entry, qint64 maxBytes, const Sink &sink, const std::function<void()> &between) const
{
    // Encryption and the declared size are checked before anything is read, so a refused member
    // costs no work and the sink is not called.
    if (entry.isEncrypted)
        throw ZipReadError::encrypted();
    if (entry.uncompressedSize > maxBytes)
        throw ZipReadError::entryTooLarge(entry.name);
    FieldReader fields(*m_source);
    const qint64 header = entry.localHeaderOffset;
    // The lengths must come from the local header, as its extra field may differ in size from the
    // one in the directory.
    const std::optional<quint16> nameLength = fields.u16(header + 26);
    const std::optional<quint16> extraLength = fields.u16(header + 28);
    if (fields.u32(header) != zipReaderLocalSignature || !nameLength || !extraLength)
        throw ZipReadError::malformed(u"local header for "_s + entry.name);
    // A header at 0 with the name "word/document.xml" (17 bytes) and no extra field puts the
    // payload at 47.
    const qint64 start = header + zipLocalHeaderSize + *nameLength + *extraLength;
    const qint64 end = start + entry.compressedSize;
    if (end > m_source->size())
        throw ZipReadError::malformed(u"payload range for "_s + entry.name);
    // Method 8 is DEFLATE and 0 is stored; others are refused.
    switch (entry.method) {
    case 8:
        inflate(*m_source, start, entry, sink, between);
        return;
    case 0: {
        // The stored bytes as they are; the declared uncompressed size is not compared, so the
        // caller's limit holds for the bytes actually given.
        if (entry.compressedSize > maxBytes)
            throw ZipReadError::entryTooLarge(entry.name);
        QByteArray scratch;
        // `scratch` is reused, so a slice from a file lasts only until the sink returns.
        for (qint64 at = start; at < end; at += sliceBytes) {
            const qint64 wanted = std::min(sliceBytes, end - at);
            const QByteArrayView chunk = m_source->readAt(at, wanted, scratch);
            if (chunk.size() < wanted)
                throw ZipReadError::malformed(u"payload range for "_s + entry.name);
            if (!sink(chunk))
                return;
            if (between)
                between();
        }
        return;
    }
    default:
        throw ZipReadError::unsupportedMethod(entry.method);
    }
}

// Each member's span runs from its local header to the end of its payload. Once sorted by start,
// an overlap shows as a span that starts before the furthest end reached so far.
bool ZipArchive::hasOverlappingMembers() const
{
    FieldReader fields(*m_source);
    QList<std::pair<qint64, qint64>> spans;
    spans.reserve(m_entries.size());
    for (const Entry &entry : m_entries) {
        const qint64 header = entry.localHeaderOffset;
        const std::optional<quint16> nameLength = fields.u16(header + 26);
        const std::optional<quint16> extraLength = fields.u16(header + 28);
        // A header whose lengths cannot be read counts for its fixed 30 bytes, rather than ending
        // the check with an error.
        const qint64 payload = nameLength && extraLength ? *nameLength + *extraLength + entry.compressedSize : 0;
        spans.append({ header, header + zipLocalHeaderSize + payload });
    }
    std::sort(spans.begin(), spans.end());
    qint64 reached = 0;
    for (const auto &[start, end] : spans) {
        // Touching spans are fine: 0 to 100 and 100 to 180 pass, while 0 to 100 and 90 to 180
        // overlap. Two entries that name the same header overlap as well.
        if (start < reached)
            return true;
        reached = std::max(reached, end);
    }
    return false;
}

QByteArray ZipArchive::data(const Entry &entry, qint64 maxBytes, const std::function<void()> &between) const
{
    QByteArray bytes;
    read(
        entry, maxBytes,
        [&](QByteArrayView slice) {
            // Room is reserved at the first slice, after read() has held the size against
            // `maxBytes`, so a false size in the directory cannot claim more memory than the
            // caller allows. A stored member is measured by its compressed size, the number of
            // bytes it will deliver.
            if (bytes.isEmpty())
                bytes.reserve(entry.method == 0 ? entry.compressedSize : entry.uncompressedSize);
            bytes.append(slice);
            return true;
        },
        between);
    return bytes;
}

} // namespace velmora
