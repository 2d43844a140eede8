#include "Platform/Speech/NemoArchive.h"
#include "Platform/Async/Errors.h"

#include <QJsonArray>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace Qt::StringLiterals;

namespace velmora {
namespace {

std::span<const std::byte> spanOf(const QByteArray &bytes)
{
    return { reinterpret_cast<const std::byte *>(bytes.constData()), size_t(bytes.size()) };
}

// The error text of `work`, or "(none)".
QString errorOf(const std::function<void()> &work)
{
    try {
        work();
    } catch (const Error &error) {
        return error.message();
    }
    return u"(none)"_s;
}

// One ustar header; `size` goes into the size field as octal unless `sizeField` (12 bytes) is
// given. The checksum is computed unless `damageChecksum`.
QByteArray tarHeader(const QByteArray &name, quint64 size, char type = '0', const QByteArray &sizeField = {},
    bool damageChecksum = false)
{
    QByteArray header(512, '\0');
    std::memcpy(header.data(), name.constData(), size_t(std::min<qsizetype>(name.size(), 100)));
    std::memcpy(header.data() + 100, "0000644", 7);
    const QByteArray octal = QByteArray::number(size, 8).rightJustified(11, '0');
    std::memcpy(header.data() + 124, sizeField.isEmpty() ? octal.constData() : sizeField.constData(),
        sizeField.isEmpty() ? 11 : 12);
    header[156] = type;
    std::memcpy(header.data() + 257,
        "ustar\0"
        "00",
        8);
    std::memset(header.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (const char c : header)
        sum += uint8_t(c);
    const QByteArray checksum = QByteArray::number(sum + (damageChecksum ? 1 : 0), 8).rightJustified(6, '0');
    std::memcpy(header.data() + 148, checksum.constData(), 6);
    header[154] = '\0';
    return header;
}

QByteArray padded(QByteArray data)
{
    return data + QByteArray((512 - data.size() % 512) % 512, '\0');
}

QByteArray base256(quint64 value)
{
    QByteArray field(12, '\0');
    field[0] = char(0x80);
    for (int i = 11; i >= 4; --i, value >>= 8)
        field[i] = char(value & 0xff);
    return field;
}

// Tar headers in every form the reader takes, and those it refuses with their reason.
TEST(NemoArchiveTar, ReadsEveryHeaderFormAndRefusesDamagedOnes)
{
    const QByteArray end(1024, '\0');
    const QByteArray longName = QByteArray("./") + QByteArray(150, 'n') + "/model_config.yaml";
    const QByteArray pax = "28 path=" + QByteArray(19, 'p') + "\n" + "11 size=10\n";
    const struct
    {
        const char *name;
        QByteArray tar;
        QString path, error; // the one member read, or the error's text
        qsizetype size = 0;
    } cases[] = {
        { "octal size", tarHeader("./a.yaml", 5) + padded("hello") + end, u"a.yaml"_s, {}, 5 },
        { "base-256 size", tarHeader("b.bin", 0, '0', base256(700)) + padded(QByteArray(700, 'x')) + end, u"b.bin"_s,
            {}, 700 },
        { "GNU long name",
            tarHeader("././@LongLink", quint64(longName.size()), 'L') + padded(longName) + tarHeader("short", 3)
                + padded("abc") + end,
            QString::fromLatin1(longName.mid(2)), {}, 3 },
        { "pax path and size",
            tarHeader("PaxHeader", quint64(pax.size()), 'x') + padded(pax) + tarHeader("short", 2)
                + padded("0123456789") + end,
            QString(QString(19, u'p')), {}, 10 },
        { "no end blocks", tarHeader("c", 4) + padded("abcd"), u"c"_s, {}, 4 },
        { "directories and links are left out",
            tarHeader("dir/", 0, '5') + tarHeader("link", 0, '2') + tarHeader("dir/d", 1) + padded("d") + end,
            u"dir/d"_s, {}, 1 },
        { "huge base-256 size", tarHeader("big", 0, '0', base256(quint64(1) << 50)) + padded("x") + end, {},
            u"member big declares 1125899906842624 bytes, past the end of the archive"_s },
        { "size past the end", tarHeader("cut", 5000) + padded("x"), {},
            u"member cut declares 5000 bytes, past the end of the archive"_s },
        { "damaged checksum", tarHeader("a", 1, '0', {}, true) + padded("a") + end, {},
            u"its first tar header is damaged or missing"_s },
        { "second header damaged", tarHeader("a", 1) + padded("a") + tarHeader("b", 1, '0', {}, true) + padded("b"), {},
            u"the tar header at byte 1024 is damaged"_s },
        { "size that is no number", tarHeader("a", 0, '0', "12z4\0\0\0\0\0\0\0\0"_ba) + end, {},
            u"the tar header at byte 0 gives no size"_s },
        { "gzip", QByteArray("\x1f\x8b\x08\x00", 4) + QByteArray(600, '\0'), {},
            u"it is compressed with gzip; a .nemo archive is a plain tar"_s },
        { "shorter than a header", "not an archive"_ba, {}, u"it is shorter than one tar header"_s },
        { "only end blocks", end, {}, u"it holds no files"_s },
        { "one member twice", tarHeader("a", 1) + padded("a") + tarHeader("./a", 1) + padded("b") + end, {},
            u"it holds a twice"_s },
        { "damaged pax record",
            tarHeader("PaxHeader", 12, 'x') + padded("99 path=abc\n") + tarHeader("a", 1) + padded("a") + end, {},
            u"a pax header is damaged"_s },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.error.isEmpty()) {
            EXPECT_EQ(errorOf([&] { nemo::readTar(spanOf(c.tar)); }), c.error);
            continue;
        }
        const std::vector<nemo::TarMember> members = nemo::readTar(spanOf(c.tar));
        ASSERT_EQ(members.size(), 1u);
        EXPECT_EQ(members[0].path, c.path);
        EXPECT_EQ(qsizetype(members[0].data.size()), c.size);
        // The member's bytes are the archive's own, in place.
        EXPECT_GE(members[0].data.data(), reinterpret_cast<const std::byte *>(c.tar.constData()));
    }
}

struct ZipFile
{
    QByteArray name, data;
    uint16_t method = 0;
};

// A zip of stored entries as a checkpoint is written; `patch` may change its bytes after.
QByteArray zipOf(const std::vector<ZipFile> &files)
{
    QByteArray out, directory;
    const auto u16 = [](QByteArray &to, uint16_t v) { to.append(char(v & 0xff)).append(char(v >> 8)); };
    const auto u32 = [](QByteArray &to, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            to.append(char((v >> (8 * i)) & 0xff));
    };
    for (const ZipFile &file : files) {
        const auto offset = uint32_t(out.size());
        u32(out, 0x04034b50);
        u16(out, 20);
        u16(out, 0);
        u16(out, file.method);
        u32(out, 0);
        u32(out, 0);
        u32(out, uint32_t(file.data.size()));
        u32(out, uint32_t(file.data.size()));
        u16(out, uint16_t(file.name.size()));
        u16(out, 0);
        out += file.name + file.data;
        u32(directory, 0x02014b50);
        u16(directory, 20);
        u16(directory, 20);
        u16(directory, 0);
        u16(directory, file.method);
        u32(directory, 0);
        u32(directory, 0);
        u32(directory, uint32_t(file.data.size()));
        u32(directory, uint32_t(file.data.size()));
        u16(directory, uint16_t(file.name.size()));
        u16(directory, 0);
        u16(directory, 0);
        u16(directory, 0);
        u16(directory, 0);
        u32(directory, 0);
        u32(directory, offset);
        directory += file.name;
    }
    const auto start = uint32_t(out.size());
    out += directory;
    u32(out, 0x06054b50);
    u16(out, 0);
    u16(out, 0);
    u16(out, uint16_t(files.size()));
    u16(out, uint16_t(files.size()));
    u32(out, uint32_t(directory.size()));
    u32(out, start);
    u16(out, 0);
    return out;
}

// The end record of the zip `zip` starts 22 bytes before its end (no comment).
QByteArray patched(QByteArray zip, qsizetype fromEnd, uint32_t value, int width = 4)
{
    for (int i = 0; i < width; ++i)
        zip[zip.size() - fromEnd + i] = char((value >> (8 * i)) & 0xff);
    return zip;
}

TEST(NemoArchiveZip, RefusesDamagedDirectoriesWithTheirReason)
{
    const QByteArray good = zipOf({ { "m/data.pkl", "abc" }, { "m/data/0", QByteArray(16, '\1') } });
    const std::vector<nemo::ZipEntry> entries = nemo::readStoredZip(spanOf(good));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].name, u"m/data/0"_s);
    EXPECT_EQ(entries[1].data.size(), 16u);

    const struct
    {
        const char *name;
        QByteArray zip;
        QString error;
    } cases[] = {
        { "no end record", good.left(good.size() - 22), u"it is no zip file (no end of its directory)"_s },
        { "too short", "PK"_ba, u"it is too short for a zip file"_s },
        // The count of entries (8 bytes into the end record).
        { "more entries than the directory holds", patched(good, 22 - 10, 0xfff0, 2),
            u"its directory declares 65520 entries, more than it can hold"_s },
        // The directory's offset.
        { "directory outside the file", patched(good, 22 - 16, 0x7fffffff), u"its directory lies outside the file"_s },
        { "zip64 sizes without their record", patched(good, 22 - 12, 0xffffffff), u"its zip64 directory is missing"_s },
        { "compressed entry", zipOf({ { "m/data.pkl", "abc", 8 } }),
            u"entry m/data.pkl is compressed (method 8); a checkpoint's entries are stored"_s },
        { "entry twice", zipOf({ { "m/a", "1" }, { "m/a", "2" } }), u"it holds m/a twice"_s },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf([&] { nemo::readStoredZip(spanOf(c.zip)); }), c.error);
    }

    // An entry whose size reaches past the directory: its directory size field (20 bytes into
    // the first directory record) and local size changed alike.
    QByteArray long_ = good;
    const qsizetype directory = long_.indexOf("PK\x01\x02");
    for (const qsizetype at : { qsizetype(18), qsizetype(22), directory + 20, directory + 24 }) {
        long_[at] = char(0x00);
        long_[at + 1] = char(0x10);
    }
    EXPECT_EQ(errorOf([&] { nemo::readStoredZip(spanOf(long_)); }),
        u"entry m/data.pkl declares 4096 bytes, past its directory"_s);
}

QByteArray text(const QByteArray &value)
{
    QByteArray out = "X";
    const auto length = qToLittleEndian<uint32_t>(uint32_t(value.size()));
    out.append(reinterpret_cast<const char *>(&length), 4);
    return out + value;
}

// A checkpoint of one pickle and one storage file of four floats, 1 2 3 4.
QByteArray checkpoint(const QByteArray &pickle)
{
    QByteArray floats;
    for (const float value : { 1.0f, 2.0f, 3.0f, 4.0f })
        floats.append(reinterpret_cast<const char *>(&value), 4);
    return zipOf({ { "w/data.pkl", pickle }, { "w/byteorder", "little" }, { "w/data/0", floats } });
}

// "_rebuild_tensor_v2(storage 0 of `numel` floats, offset, sizes, strides)" in protocol 2.
QByteArray tensorPickle(const QByteArray &key, const QByteArray &numel, const QByteArray &offset,
    const QByteArray &sizes, const QByteArray &strides)
{
    return "ctorch._utils\n_rebuild_tensor_v2\n((" + text("storage") + "ctorch\nFloatStorage\n" + text(key)
        + text("cpu") + numel + "tQ" + offset + sizes + strides + "\x89" + "ccollections\nOrderedDict\n)Rt" + "R";
}

QByteArray stateOf(const QByteArray &entries)
{
    return "\x80\x02"
           "ccollections\nOrderedDict\n)R("
        + entries + "u.";
}

TEST(NemoArchivePickle, BuildsTensorsAndRefusesWhatAStateDictionaryNeverHolds)
{
    const QByteArray plain = tensorPickle("0", "K\x04", "K\x00"_ba, "K\x02K\x02\x86", "K\x02K\x01\x86");
    // The tensors point into the checkpoint's bytes.
    const QByteArray one = checkpoint(stateOf(text("w") + plain));
    const std::vector<NemoTensor> tensors = nemo::readCheckpoint(spanOf(one));
    ASSERT_EQ(tensors.size(), 1u);
    EXPECT_EQ(tensors[0].name, u"w"_s);
    EXPECT_EQ(tensors[0].shape, (std::vector<int64_t> { 2, 2 }));
    EXPECT_EQ(tensors[0].floats(), (std::vector<float> { 1, 2, 3, 4 }));
    // Transposed through its strides, and a view from an offset.
    const QByteArray transposed = tensorPickle("0", "K\x04", "K\x00"_ba, "K\x02K\x02\x86", "K\x01K\x02\x86");
    const QByteArray view = tensorPickle("0", "K\x04", "K\x01", "K\x03\x85", "K\x01\x85");
    const QByteArray two = checkpoint(stateOf(text("t") + transposed + text("v") + view));
    const std::vector<NemoTensor> more = nemo::readCheckpoint(spanOf(two));
    ASSERT_EQ(more.size(), 2u);
    EXPECT_EQ(more[0].floats(), (std::vector<float> { 1, 3, 2, 4 }));
    EXPECT_EQ(more[1].floats(), (std::vector<float> { 2, 3, 4 }));

    const struct
    {
        const char *name;
        QByteArray pickle;
        QString error;
    } cases[] = {
        { "unknown global",
            "\x80\x02"
            "cbuiltins\neval\n"_ba,
            u"model_weights.ckpt needs builtins.eval, which a weights file has no use for"_s },
        { "unknown opcode",
            "\x80\x02"
            "I1\n."_ba,
            u"model_weights.ckpt's data.pkl has the opcode 0x49 at byte 2, which a weights file has no use for"_s },
        { "newer protocol",
            "\x80\x04"
            "}."_ba,
            u"model_weights.ckpt's data.pkl is of pickle protocol 4, not 2"_s },
        { "a string longer than the stream",
            "\x80\x02"
            "X\xff\xff\xff\x7f"_ba,
            u"model_weights.ckpt's data.pkl is damaged at byte 2: it ends inside a value of 2147483647 bytes"_s },
        { "a list holding itself",
            "\x80\x02]q\x00h\x00"
            "a."_ba,
            u"model_weights.ckpt's data.pkl is damaged at byte 7: it changes a container already placed in another"_s },
        { "nesting too deep", "\x80\x02" + QByteArray(70, ']') + QByteArray(69, 'a') + ".",
            u"model_weights.ckpt's data.pkl is damaged at byte 136: its values nest more than 64 deep"_s },
        { "a memo never stored", "\x80\x02h\x05."_ba,
            u"model_weights.ckpt's data.pkl is damaged at byte 2: it reads memo 5, which it never stored"_s },
        { "a tuple without its mark", "\x80\x02K\x01t."_ba,
            u"model_weights.ckpt's data.pkl is damaged at byte 4: a mark is missing"_s },
        { "a call with nothing on the stack", "\x80\x02R."_ba,
            u"model_weights.ckpt's data.pkl is damaged at byte 2: its stack is empty"_s },
        { "a storage class called",
            "\x80\x02"
            "ctorch\nFloatStorage\n)R."_ba,
            u"model_weights.ckpt calls a storage class, which a weights file never does"_s },
        { "no dictionary", "\x80\x02K\x01."_ba, u"model_weights.ckpt holds no dictionary of tensors"_s },
        { "an entry that is no tensor", stateOf(text("n") + "K\x01"), u"model_weights.ckpt's entry n is no tensor"_s },
        { "a storage file outside data/",
            stateOf(text("w") + tensorPickle("../0", "K\x04", "K\x00"_ba, "K\x04\x85", "K\x01\x85")),
            u"model_weights.ckpt names a storage file \"../0\""_s },
        { "a storage file that is absent",
            stateOf(text("w") + tensorPickle("7", "K\x04", "K\x00"_ba, "K\x04\x85", "K\x01\x85")),
            u"model_weights.ckpt lacks its storage file data/7"_s },
        { "a huge storage",
            stateOf(text("w")
                + tensorPickle("0", "\x8a\x06\x00\x00\x00\x00\x00\x01"_ba, "K\x00"_ba, "K\x04\x85", "K\x01\x85")),
            u"model_weights.ckpt's storage 0 declares 1099511627776 elements, more than its 16 bytes hold"_s },
        { "a tensor past its storage",
            stateOf(text("w") + tensorPickle("0", "K\x04", "K\x02", "K\x04\x85", "K\x01\x85")),
            u"model_weights.ckpt places a tensor outside its storage of 4 elements"_s },
        { "a huge tensor over one element",
            stateOf(text("w")
                + tensorPickle(
                    "0", "K\x04", "K\x00"_ba, "J\x00\x00\x00\x40J\x00\x00\x00\x40\x86"_ba, "K\x00K\x00\x86"_ba)),
            u"model_weights.ckpt declares a tensor of 1152921504606846976 elements over a storage of 4"_s },
        { "a negative stride",
            stateOf(text("w") + tensorPickle("0", "K\x04", "K\x03", "K\x04\x85", "J\xff\xff\xff\xff\x85"_ba)),
            u"model_weights.ckpt gives a tensor the size 4 and stride -1"_s },
        { "one name twice", stateOf(text("w") + plain + text("w") + plain), u"model_weights.ckpt holds w twice"_s },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf([&] { nemo::readCheckpoint(spanOf(checkpoint(c.pickle))); }), c.error);
    }
    EXPECT_EQ(errorOf([&] {
        nemo::readCheckpoint(spanOf(zipOf({ { "w/other", "x" } })));
    }),
        u"model_weights.ckpt holds no single data.pkl"_s);
    EXPECT_EQ(errorOf([&] {
        nemo::readCheckpoint(spanOf(zipOf({ { "w/data.pkl", stateOf({}) }, { "w/byteorder", "big" } })));
    }),
        u"model_weights.ckpt is stored big-endian"_s);
}

TEST(NemoArchiveYaml, ReadsPlainValuesAndRefusesDocumentsItCannotHold)
{
    const QJsonObject config = nemo::yamlToJson("root: 16\n"
                                                "a:\n"
                                                "  int: -3\n"
                                                "  real: 1.0e-05\n"
                                                "  quoted: \"12\"\n"
                                                "  word: hann\n"
                                                "  none: null\n"
                                                "  empty:\n"
                                                "  yes: true\n"
                                                "  list: [1, two]\n"
                                                "  ref: ${model.root}\n"
                                                "  ref2: ${a.int}\n"
                                                "  unknown: ${b.c}\n"
                                                "  inline: x ${root}\n");
    const QJsonObject a = config[u"a"_s].toObject();
    EXPECT_EQ(a[u"int"_s], QJsonValue(-3));
    EXPECT_EQ(a[u"real"_s], QJsonValue(1e-5));
    EXPECT_EQ(a[u"quoted"_s], QJsonValue(u"12"_s));
    EXPECT_EQ(a[u"word"_s], QJsonValue(u"hann"_s));
    EXPECT_TRUE(a[u"none"_s].isNull());
    EXPECT_TRUE(a[u"empty"_s].isNull());
    EXPECT_EQ(a[u"yes"_s], QJsonValue(true));
    EXPECT_EQ(a[u"list"_s], QJsonValue(QJsonArray { 1, u"two"_s }));
    EXPECT_EQ(a[u"ref"_s], QJsonValue(16));
    EXPECT_EQ(a[u"ref2"_s], QJsonValue(-3));
    EXPECT_EQ(a[u"unknown"_s], QJsonValue(u"${b.c}"_s));
    EXPECT_EQ(a[u"inline"_s], QJsonValue(u"x ${root}"_s));

    // Nine aliases of nine aliases ... nine deep: a billion nodes from a few hundred bytes.
    QByteArray laughs = "a: &a [x, x, x, x, x, x, x, x, x]\n";
    for (char level = 'b'; level <= 'i'; ++level) {
        const QByteArray previous(1, char(level - 1));
        laughs += QByteArray(1, level) + ": &" + QByteArray(1, level) + " [*" + previous + ", *" + previous + ", *"
            + previous + ", *" + previous + ", *" + previous + ", *" + previous + ", *" + previous + ", *" + previous
            + ", *" + previous + "]\n";
    }
    const std::pair<QByteArray, QString> refused[] = {
        { laughs, u"model_config.yaml nests too deeply or is too large once its aliases are expanded"_s },
        { "a: [1, 2", u"model_config.yaml is no YAML: "_s },
        { "- 1\n- 2\n", u"model_config.yaml holds no mapping"_s },
        { "? [1, 2]\n: x\n", u"model_config.yaml has a key that is no plain value"_s },
    };
    for (const auto &[document, error] : refused) {
        SCOPED_TRACE(document.left(30).toStdString());
        EXPECT_TRUE(errorOf([&] { nemo::yamlToJson(document); }).startsWith(error))
            << errorOf([&] { nemo::yamlToJson(document); }).toStdString();
    }
}

} // namespace
} // namespace velmora
