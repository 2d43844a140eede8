/*
 * Checks ZipArchive against archives that ZipWriter builds in memory, both sound ones and ones
 * with a field made wrong. Many checks run twice, over a byte array and over a file read through
 * its descriptor, since both must give the same entries, bytes and errors. readFirst reduces
 * reading one member to its bytes or its error, while the listing and streaming tests use the
 * archive directly. Failures come at two stages: opening refuses a bad end record or directory,
 * and a bad member is refused only when it is read.
 */
#include "Context/ZipArchive.h"
#include "support/ZipWriter.h"

#include <gtest/gtest.h>

#include <QTemporaryFile>
#include <QtEndian>

#include <functional>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// A roomy limit for tests that are not about size, and the exact boundary in the one that is.
constexpr qint64 mebibytes64 = 64LL * 1024 * 1024;

// Patches a finished archive in place. Zip fields are little-endian whatever the host, and the
// caller must keep the whole value within the array.
void set16(QByteArray &bytes, qint64 at, quint16 value)
{
    qToLittleEndian(value, bytes.data() + at);
}

void set32(QByteArray &bytes, qint64 at, quint32 value)
{
    qToLittleEndian(value, bytes.data() + at);
}

// A writer without members leaves just the end record, 22 bytes long, which is the smallest valid
// zip.
QByteArray endRecordOnly()
{
    return ZipWriter().archive();
}

// The archive's first member read with the given limit: its bytes, or the error it throws.
struct Read
{
    QByteArray data;
    std::optional<ZipReadError> error;
};

// Where the container's bytes are: in memory, or in a file read in place.
enum class Held { inMemory, inFile };

// Lets one test body run over both kinds of storage. The temporary file object is gone once this
// returns, so in-file tests also show that the archive does not lean on it.
ZipArchive opened(const QByteArray &bytes, Held held)
{
    if (held == Held::inMemory)
        return ZipArchive(bytes);
    QTemporaryFile file;
    // The flush is needed because the archive reads through the descriptor and would miss bytes
    // still in the file object's write buffer.
    if (!file.open() || file.write(bytes) != bytes.size() || !file.flush())
        ADD_FAILURE() << "the container could not be written";
    // The archive reads through a descriptor of its own, which outlives this one.
    return ZipArchive::fromFile(int(file.handle()), bytes.size());
}

Read readFirst(const QByteArray &bytes, Held held, qint64 maxBytes)
{
    try {
        const ZipArchive archive = opened(bytes, held);
        // value(0) gives a default entry when the list is empty, where at(0) would be an
        // out-of-range access.
        return { archive.data(archive.entries().value(0), maxBytes), std::nullopt };
    } catch (const ZipReadError &error) {
        return { {}, error };
    }
}

// Read from memory and from a file alike.
Read readFirst(const QByteArray &bytes, qint64 maxBytes = mebibytes64)
{
    const Read inMemory = readFirst(bytes, Held::inMemory, maxBytes);
    const Read inFile = readFirst(bytes, Held::inFile, maxBytes);
    // Both readings must agree in bytes and in error, so a caller that checks the returned
    // in-memory result has covered the file as well.
    EXPECT_EQ(inFile.data, inMemory.data);
    EXPECT_EQ(inFile.error.has_value(), inMemory.error.has_value());
    if (inFile.error && inMemory.error)
        EXPECT_EQ(*inFile.error, *inMemory.error) << inFile.error->what();
    return inMemory;
}

} // namespace

TEST(ZipArchive, readsStoredAndDeflatedMembersInDirectoryOrder)
{
    const QByteArray text = QByteArray("<row>quarterly figures</row>\n").repeated(400);
    const QByteArray bytes = ZipWriter()
                                 .add(u"xl/workbook.xml"_s, text, 8)
                                 .add(u"mimetype"_s, "application/zip")
                                 .add(u"xl/workbook.xml"_s, "second of the same name")
                                 .add(u"empty.bin"_s, {}, 8)
                                 .archive();
    const ZipArchive archive(bytes);
    ASSERT_EQ(archive.entries().size(), 4);
    const ZipArchive::Entry first = archive.entries().at(0);
    EXPECT_EQ(first.name, u"xl/workbook.xml"_s);
    EXPECT_EQ(first.method, 8);
    EXPECT_EQ(first.uncompressedSize, text.size());
    // The text is a 29-byte line repeated 400 times, 11,600 bytes in all, so deflate must bring it
    // under 1,160.
    EXPECT_LT(first.compressedSize, text.size() / 10);
    EXPECT_EQ(first.localHeaderOffset, 0);
    EXPECT_FALSE(first.isEncrypted);
    EXPECT_EQ(archive.data(first, mebibytes64), text);
    EXPECT_EQ(archive.data(archive.entries().at(1), mebibytes64), "application/zip");
    // A repeated name is looked up as its first entry.
    EXPECT_EQ(archive.entry(u"xl/workbook.xml"_s), first);
    // Names are matched with regard to case, and a name that is not found gives an empty optional,
    // not an error.
    EXPECT_FALSE(archive.entry(u"XL/workbook.xml"_s).has_value());
    EXPECT_EQ(archive.data(archive.entries().at(3), mebibytes64), QByteArray());
}

// A member is handed on in slices as it is decoded, and the read ends where the sink says so.
TEST(ZipArchive, membersStreamInSlicesUntilTheSinkIsDone)
{
    // 20,000 lines of 29 bytes make 580,000 bytes, enough for several slices, and the same text
    // goes in deflated and stored because both must be cut up alike.
    const QByteArray text = QByteArray("<row>quarterly figures</row>\n").repeated(20'000);
    for (const Held held : { Held::inMemory, Held::inFile }) {
        SCOPED_TRACE(held == Held::inFile ? "in a file" : "in memory");
        const ZipArchive archive
            = opened(ZipWriter().add(u"deflated.xml"_s, text, 8).add(u"stored.xml"_s, text).archive(), held);
        for (const ZipArchive::Entry &entry : archive.entries()) {
            QByteArray joined;
            qint64 largest = 0;
            int betweens = 0;
            archive.read(
                entry, mebibytes64,
                [&](QByteArrayView slice) {
                    largest = std::max<qint64>(largest, slice.size());
                    joined += slice;
                    return true;
                },
                [&] { ++betweens; });
            EXPECT_EQ(joined, text);
            // Equality says two things: no slice is larger than sliceBytes, and at least one is
            // full.
            EXPECT_EQ(largest, ZipArchive::sliceBytes);
            // The division rounds down, so a last slice that is only partly filled does not have
            // to be matched by a call.
            EXPECT_GE(betweens, int(text.size() / ZipArchive::sliceBytes));

            int slices = 0;
            // The sink returns true for the first slice and false for the second; one more call
            // after that would raise the count to 3. The callback between slices is left out, so
            // it is optional.
            archive.read(entry, mebibytes64, [&](QByteArrayView) { return ++slices < 2; });
            EXPECT_EQ(slices, 2);
        }
    }
}

// The third byte decides among the PK signatures: 3, 5 and 7 pass, while 1, which starts a
// directory record, does not.
TEST(ZipArchive, signatureTestLooksAtTheFirstThreeBytesOnly)
{
    EXPECT_TRUE(ZipArchive::isZipContainer("PK\x03\x04"));
    EXPECT_TRUE(ZipArchive::isZipContainer("PK\x05\xFF"));
    // The explicit length keeps the zero byte. Without it the array would end after three bytes
    // and be too short to pass, like the three-byte case below.
    EXPECT_TRUE(ZipArchive::isZipContainer(QByteArray("PK\x07\x00", 4)));
    EXPECT_FALSE(ZipArchive::isZipContainer("PK\x01\x02"));
    EXPECT_FALSE(ZipArchive::isZipContainer("PK\x03"));
    EXPECT_FALSE(ZipArchive::isZipContainer("pk\x03\x04"));
}

TEST(ZipArchive, findsTheEndRecordBehindTheLargestComment)
{
    ZipWriter longest;
    longest.add(u"a.txt"_s, "alpha");
    // The comment length is a 16-bit field, so 65,535 is the most it can hold and the end record
    // lies 65,557 bytes before the end, its own 22 included.
    longest.comment = QByteArray(65535, 'c');
    for (const Held held : { Held::inMemory, Held::inFile })
        EXPECT_EQ(opened(longest.archive(), held).entries().size(), 1);

    // One byte more than a comment can be: the record lies outside the search window.
    QByteArray tooFar = ZipWriter().add(u"a.txt"_s, "alpha").archive();
    // Appended after writing, so the end record itself still declares no comment and now starts
    // 65,558 bytes before the end.
    tooFar.append(QByteArray(65536, 'c'));
    EXPECT_EQ(readFirst(tooFar).error, ZipReadError::notAZipContainer());

    // A signature inside the comment is taken for the record (searching from the end).
    ZipWriter decoy;
    decoy.add(u"a.txt"_s, "alpha");
    // Signature plus 18 zero bytes make a complete 22-byte end record with an entry count of zero.
    // Found first from the end, it hides the real record, so the archive lists as empty although
    // it holds a.txt.
    decoy.comment = QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0');
    for (const Held held : { Held::inMemory, Held::inFile })
        EXPECT_TRUE(opened(decoy.archive(), held).entries().isEmpty());
}

TEST(ZipArchive, emptyArchiveHasNoEntriesAndNoError)
{
    for (const Held held : { Held::inMemory, Held::inFile })
        EXPECT_TRUE(opened(endRecordOnly(), held).entries().isEmpty());
}

TEST(ZipArchive, invalidUtf8NameIsKeptWithReplacementCharacters)
{
    ZipMember member;
    // The lone byte 0xE9 is not valid UTF-8 before a full stop. It becomes one U+FFFD in the
    // listed name, and the member can still be read through its entry.
    member.name = QByteArray("caf\xE9.txt");
    member.data = "menu";
    const ZipArchive archive(ZipWriter().add(member).archive());
    EXPECT_EQ(archive.entries().at(0).name, u"caf\uFFFD.txt"_s);
    EXPECT_EQ(archive.data(archive.entries().at(0), 100), "menu");
}

TEST(ZipArchive, limitIsTheDeclaredSizeAndHoldsForStoredBytes)
{
    // Declared sizes only: the payload is never allocated for the refused member.
    ZipMember huge;
    huge.name = "huge.xml";
    huge.method = 8;
    huge.payload = deflateRaw("tiny");
    // Only the declared size is over the limit, by one byte; the payload is a few bytes, so the
    // refusal must come from the directory record alone.
    huge.declaredUncompressedSize = quint32(mebibytes64 + 1);
    EXPECT_EQ(readFirst(ZipWriter().add(huge).archive()).error, ZipReadError::entryTooLarge(u"huge.xml"_s));

    // A member of exactly the limit is accepted, which pins the comparison: 64 MiB passes and one
    // byte more does not.
    const QByteArray exact(qsizetype(mebibytes64), 'x');
    const Read read = readFirst(ZipWriter().add(u"exact.bin"_s, exact, 8).archive());
    ASSERT_FALSE(read.error.has_value());
    EXPECT_EQ(read.data.size(), mebibytes64);

    // A stored member is returned with its real length whatever size it declares...
    ZipMember stored;
    stored.name = "stored.txt";
    stored.data = "twelve bytes";
    // Declares 3 bytes but holds 12. With a limit of 100 all 12 come back; with a limit of 5 the
    // declared size would pass, yet the real length must not.
    stored.declaredUncompressedSize = 3;
    EXPECT_EQ(readFirst(ZipWriter().add(stored).archive(), 100).data, "twelve bytes");
    // ...so the limit is checked against that length too.
    EXPECT_EQ(readFirst(ZipWriter().add(stored).archive(), 5).error, ZipReadError::entryTooLarge(u"stored.txt"_s));
}

TEST(ZipArchive, deflateStreamsAreCutAtTheDeclaredSize)
{
    ZipMember longer;
    longer.name = "longer.txt";
    longer.data = "0123456789abcdef";
    longer.method = 8;
    // The stream decodes to 16 bytes, and output stops at the declared 10 without an error. The
    // opposite case, a stream that ends before its declared size, is refused in the next test.
    longer.declaredUncompressedSize = 10;
    EXPECT_EQ(readFirst(ZipWriter().add(longer).archive()).data, "0123456789");

    ZipMember zero;
    zero.name = "zero.txt";
    zero.method = 8;
    zero.payload = QByteArray("not deflate at all");
    // With nothing declared there is nothing to decode, so even a payload that is not deflate
    // gives empty data and no error.
    zero.declaredUncompressedSize = 0;
    EXPECT_EQ(readFirst(ZipWriter().add(zero).archive()).data, QByteArray());
}

TEST(ZipArchive, brokenContainersAndMembersAreRefused)
{
    struct Case
    {
        const char *what;
        // A function rather than ready bytes, so that the archive is built afresh for each kind of
        // storage. The lambdas that capture by reference use member and archiveOf, which are
        // declared first and outlive the table.
        std::function<QByteArray()> bytes;
        ZipReadError error;
        // Whether listing succeeds and only reading the first member fails.
        bool listed = false;
    };
    const auto member = [](const QByteArray &name, const QByteArray &data, quint16 method = 0) {
        ZipMember m;
        m.name = name;
        m.data = data;
        m.method = method;
        return m;
    };
    const auto archiveOf = [](ZipMember m) { return ZipWriter().add(std::move(m)).archive(); };
    const QList<Case> cases {
        { "21 bytes", [] { return endRecordOnly().left(21); }, ZipReadError::notAZipContainer() },
        { "no end record", [] { return QByteArray(4096, 'z'); }, ZipReadError::notAZipContainer() },
        { "ZIP64 entry count",
            [] {
                ZipWriter w;
                w.add(u"a"_s, "a");
                w.totalEntries = 0xFFFF;
                return w.archive();
            },
            ZipReadError::zip64Unsupported() },
        { "ZIP64 directory size",
            [] {
                ZipWriter w;
                w.add(u"a"_s, "a");
                // All ones in a 32-bit field is the zip marker for a value kept in a ZIP64 record,
                // like 0xFFFF for the count above, so it is reported as unsupported and not as a
                // bad offset.
                w.directorySize = 0xFFFFFFFF;
                return w.archive();
            },
            ZipReadError::zip64Unsupported() },
        { "ZIP64 directory offset",
            [] {
                ZipWriter w;
                w.directoryOffset = 0xFFFFFFFF;
                return w.archive();
            },
            ZipReadError::zip64Unsupported() },
        { "directory offset past the end",
            [] {
                ZipWriter w;
                w.add(u"a"_s, "a");
                // Far past the end but not the ZIP64 marker, so this must be reported as a
                // malformed directory.
                w.directoryOffset = 0x7FFFFFFF;
                return w.archive();
            },
            ZipReadError::malformed(u"central directory record"_s) },
        { "wrong directory signature",
            [] {
                ZipWriter w;
                w.add(u"a"_s, "a");
                // One more than the true signature 0x02014B50, so only a comparison of the full
                // value catches it.
                w.centralSignature = 0x02014B51;
                return w.archive();
            },
            ZipReadError::malformed(u"central directory record"_s) },
        { "fixed part of a record cut off",
            [] {
                ZipWriter w;
                w.add(u"a"_s, "a");
                // The end record's own bytes follow the directory: point at a record that starts
                // 40 bytes before the end of the buffer.
                QByteArray bytes = w.archive();
                // The fixed part of a directory record is 46 bytes, so a start 40 bytes before the
                // end passes the signature check but leaves 6 bytes too few. The end record's
                // field at offset 16, the directory offset, is then pointed there.
                const qint64 at = bytes.size() - 40;
                bytes.replace(at, 4, QByteArray("PK\x01\x02", 4));
                set32(bytes, w.layout().endRecordOffset + 16, quint32(at));
                return bytes;
            },
            ZipReadError::malformed(u"central directory record"_s) },
        { "more records announced than held",
            [] {
                ZipWriter w;
                w.add(u"a"_s, "a");
                // After the one real record the reader meets the end record, whose signature does
                // not match, so the announced count cannot be met.
                w.totalEntries = 2;
                return w.archive();
            },
            ZipReadError::malformed(u"central directory record"_s) },
        { "name past the end",
            [] {
                ZipWriter w;
                w.add(u"a"_s, "a");
                QByteArray bytes = w.archive();
                // Offset 28 of a directory record is the name length; 200 runs past the end of
                // this tiny archive.
                set16(bytes, w.layout().directoryOffset + 28, 200);
                return bytes;
            },
            ZipReadError::malformed(u"member name"_s) },
        { "encrypted member",
            [&] {
                ZipMember m = member("secret.xml", "x");
                // An encrypted member does not spoil the listing; only reading it is refused, so
                // other members stay reachable.
                m.encrypted = true;
                return archiveOf(m);
            },
            ZipReadError::encrypted(), true },
        { "unsupported method", [&] { return archiveOf(member("bzip2.xml", "data", 12)); },
            ZipReadError::unsupportedMethod(12), true },
        { "wrong local signature",
            [&] {
                ZipMember m = member("sheet.xml", "data");
                m.localSignature = 0x04034B51;
                return archiveOf(m);
            },
            ZipReadError::malformed(u"local header for sheet.xml"_s), true },
        { "local header past the end",
            [&] {
                ZipWriter w;
                w.add(member("sheet.xml", "data"));
                QByteArray bytes = w.archive();
                // Offset 42 of a directory record is the member's local header offset. Three bytes
                // from the end there is not even room for the signature, yet listing succeeds
                // because local headers are looked at only on reading.
                set32(bytes, w.layout().directoryOffset + 42, quint32(bytes.size() - 3));
                return bytes;
            },
            ZipReadError::malformed(u"local header for sheet.xml"_s), true },
        { "payload past the end",
            [&] {
                ZipMember m = member("sheet.xml", "data");
                // The compressed size promises far more bytes than the archive holds, so the range
                // must be checked before the payload is used.
                m.declaredCompressedSize = 100000;
                return archiveOf(m);
            },
            ZipReadError::malformed(u"payload range for sheet.xml"_s), true },
        { "empty deflate payload",
            [&] {
                ZipMember m = member("sheet.xml", "data", 8);
                // Unlike zero.txt above, this member still declares a size, so an empty payload is
                // an error and not an empty result.
                m.payload = QByteArray();
                return archiveOf(m);
            },
            ZipReadError::malformed(u"empty payload for sheet.xml"_s), true },
        { "deflate stream shorter than declared",
            [&] {
                ZipMember m = member("sheet.xml", "data", 8);
                // "data" is 4 bytes, so the stream ends one byte before the declared 5.
                m.declaredUncompressedSize = 5;
                return archiveOf(m);
            },
            ZipReadError::malformed(u"deflate stream for sheet.xml"_s), true },
        { "corrupt deflate stream",
            [&] {
                ZipMember m = member("sheet.xml", "data", 8);
                // The low three bits of the first byte select deflate's reserved block type, so
                // decoding fails at once.
                m.payload = QByteArray("\xFF\xFF\xFF\xFF", 4);
                return archiveOf(m);
            },
            ZipReadError::malformed(u"deflate stream for sheet.xml"_s), true },
        { "deflate stream cut off",
            [&] {
                ZipMember m = member("sheet.xml", QByteArray("abcdefgh").repeated(1000), 8);
                // 8,000 bytes are declared, but the stream stops after its first 10 compressed
                // bytes, in the middle of the data.
                m.payload = deflateRaw(m.data).left(10);
                return archiveOf(m);
            },
            ZipReadError::malformed(u"deflate stream for sheet.xml"_s), true },
    };
    for (const Held held : { Held::inMemory, Held::inFile }) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(held == Held::inFile ? "in a file" : "in memory");
            const QByteArray bytes = c.bytes();
            bool listed = false;
            try {
                const ZipArchive archive = opened(bytes, held);
                // Reached only if opening did not throw, so the check after the catch tells a
                // refused container from a refused member even where the error would look the
                // same.
                listed = true;
                // Guards first() below, and fails a case whose archive opened but came out empty.
                ASSERT_FALSE(archive.entries().isEmpty());
                archive.data(archive.entries().first(), mebibytes64);
                ADD_FAILURE() << "read without an error";
            } catch (const ZipReadError &error) {
                EXPECT_EQ(error, c.error) << error.what();
            }
            EXPECT_EQ(listed, c.listed);
        }
    }
}

} // namespace VELMORA_UNITY_ID
