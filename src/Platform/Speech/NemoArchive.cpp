#include "Platform/Speech/NemoArchive.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QtEndian>
#include <qfloat16.h>

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <set>

using namespace Qt::StringLiterals;

namespace velmora {

int nemoDTypeSize(NemoDType type)
{
    switch (type) {
    case NemoDType::F64:
    case NemoDType::I64:
        return 8;
    case NemoDType::F32:
    case NemoDType::I32:
        return 4;
    case NemoDType::F16:
    case NemoDType::BF16:
    case NemoDType::I16:
        return 2;
    case NemoDType::I8:
    case NemoDType::U8:
    case NemoDType::Bool:
        return 1;
    }
    return 1;
}

const char *nemoDTypeName(NemoDType type)
{
    switch (type) {
    case NemoDType::F32:
        return "F32";
    case NemoDType::F16:
        return "F16";
    case NemoDType::BF16:
        return "BF16";
    case NemoDType::F64:
        return "F64";
    case NemoDType::I64:
        return "I64";
    case NemoDType::I32:
        return "I32";
    case NemoDType::I16:
        return "I16";
    case NemoDType::I8:
        return "I8";
    case NemoDType::U8:
        return "U8";
    case NemoDType::Bool:
        return "BOOL";
    }
    return "?";
}

bool nemoDTypeIsFloat(NemoDType type)
{
    return type == NemoDType::F32 || type == NemoDType::F16 || type == NemoDType::BF16 || type == NemoDType::F64;
}

int64_t NemoTensor::elementCount() const
{
    int64_t count = 1;
    for (const int64_t size : shape)
        count *= size;
    return count;
}

bool NemoTensor::isContiguous() const
{
    int64_t expected = 1;
    for (size_t i = shape.size(); i-- > 0;) {
        if (shape[i] == 0)
            return true;
        if (shape[i] != 1 && strides[i] != expected)
            return false;
        expected *= shape[i];
    }
    return true;
}

std::span<const std::byte> NemoTensor::bytes(std::vector<std::byte> &scratch) const
{
    const size_t size = size_t(nemoDTypeSize(type));
    const size_t count = size_t(elementCount());
    if (isContiguous())
        return storage.subspan(size_t(offset) * size, count * size);
    scratch.resize(count * size);
    std::vector<int64_t> index(shape.size(), 0);
    for (size_t element = 0; element < count; ++element) {
        int64_t at = offset;
        for (size_t d = 0; d < shape.size(); ++d)
            at += index[d] * strides[d];
        std::memcpy(scratch.data() + element * size, storage.data() + size_t(at) * size, size);
        for (size_t d = shape.size(); d-- > 0;) {
            if (++index[d] < shape[d])
                break;
            index[d] = 0;
        }
    }
    return scratch;
}

std::vector<float> NemoTensor::floats() const
{
    if (!nemoDTypeIsFloat(type))
        throw Error(u"tensor %1 is stored as %2, not as floats"_s.arg(name, QString::fromLatin1(nemoDTypeName(type))));
    std::vector<std::byte> scratch;
    const std::span<const std::byte> raw = bytes(scratch);
    std::vector<float> values(static_cast<size_t>(elementCount()));
    for (size_t i = 0; i < values.size(); ++i) {
        const std::byte *at = raw.data() + i * size_t(nemoDTypeSize(type));
        switch (type) {
        case NemoDType::F32:
            std::memcpy(&values[i], at, 4);
            break;
        case NemoDType::F64: {
            double value;
            std::memcpy(&value, at, 8);
            values[i] = float(value);
            break;
        }
        case NemoDType::F16: {
            qfloat16 value;
            std::memcpy(&value, at, 2);
            values[i] = float(value);
            break;
        }
        default: {
            uint16_t high;
            std::memcpy(&high, at, 2);
            const uint32_t word = uint32_t(high) << 16;
            std::memcpy(&values[i], &word, 4);
            break;
        }
        }
    }
    return values;
}

namespace nemo {
namespace {

uint16_t u16(const std::byte *at)
{
    return qFromLittleEndian<uint16_t>(at);
}
uint32_t u32(const std::byte *at)
{
    return qFromLittleEndian<uint32_t>(at);
}
uint64_t u64(const std::byte *at)
{
    return qFromLittleEndian<uint64_t>(at);
}

QString latin1(const std::byte *at, size_t limit)
{
    const char *text = reinterpret_cast<const char *>(at);
    return QString::fromUtf8(text, qsizetype(strnlen(text, limit)));
}

// A tar number: octal digits, or GNU's base-256 form (a first byte with its top bit set).
std::optional<uint64_t> tarNumber(const std::byte *field, size_t length)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(field);
    if (bytes[0] == 0x80) {
        uint64_t value = 0;
        for (size_t i = 1; i < length; ++i) {
            if (value >> 56)
                return std::nullopt;
            value = value << 8 | bytes[i];
        }
        return value;
    }
    if (bytes[0] & 0x80)
        return std::nullopt;
    size_t i = 0;
    while (i < length && (bytes[i] == ' ' || bytes[i] == 0))
        ++i;
    if (i == length)
        return 0;
    uint64_t value = 0;
    for (; i < length && bytes[i] >= '0' && bytes[i] <= '7'; ++i) {
        if (value >> 60)
            return std::nullopt;
        value = value << 3 | uint64_t(bytes[i] - '0');
    }
    for (; i < length; ++i)
        if (bytes[i] != ' ' && bytes[i] != 0)
            return std::nullopt;
    return value;
}

bool checksumHolds(const std::byte *header)
{
    const std::optional<uint64_t> stored = tarNumber(header + 148, 8);
    if (!stored)
        return false;
    uint64_t unsignedSum = 0;
    int64_t signedSum = 0;
    for (size_t i = 0; i < 512; ++i) {
        const bool inField = i >= 148 && i < 156;
        const auto value = inField ? uint8_t(' ') : uint8_t(header[i]);
        unsignedSum += value;
        signedSum += int8_t(value);
    }
    return *stored == unsignedSum || int64_t(*stored) == signedSum;
}

QString cleanPath(QString path)
{
    while (path.startsWith(u"./"_s))
        path.remove(0, 2);
    return path;
}

// The records of a pax extended header ("<length> <key>=<value>\n" each) that name the next
// member's path and size.
void readPax(std::span<const std::byte> data, std::optional<QString> &path, std::optional<uint64_t> &size)
{
    size_t at = 0;
    while (at < data.size()) {
        size_t digits = at;
        uint64_t length = 0;
        while (digits < data.size() && data[digits] >= std::byte('0') && data[digits] <= std::byte('9')
            && digits - at < 12) {
            length = length * 10 + (uint64_t(data[digits]) - '0');
            ++digits;
        }
        if (digits == at || digits >= data.size() || data[digits] != std::byte(' ') || length <= digits - at + 1
            || length > data.size() - at || data[at + length - 1] != std::byte('\n'))
            throw Error(u"a pax header is damaged"_s);
        const QByteArray record(
            reinterpret_cast<const char *>(data.data()) + digits + 1, qsizetype(length - (digits - at) - 2));
        const qsizetype equals = record.indexOf('=');
        if (equals < 0)
            throw Error(u"a pax header is damaged"_s);
        const QByteArray key = record.left(equals), value = record.mid(equals + 1);
        if (key == "path") {
            path = QString::fromUtf8(value);
        } else if (key == "size") {
            bool ok = false;
            const qulonglong parsed = value.toULongLong(&ok);
            if (!ok || value.isEmpty()
                || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
                throw Error(u"a pax header gives the size \"%1\""_s.arg(QString::fromUtf8(value.left(40))));
            size = parsed;
        }
        at += length;
    }
}

} // namespace

std::vector<TarMember> readTar(std::span<const std::byte> bytes)
{
    if (bytes.size() >= 2 && bytes[0] == std::byte(0x1f) && bytes[1] == std::byte(0x8b))
        throw Error(u"it is compressed with gzip; a .nemo archive is a plain tar"_s);
    if (bytes.size() < 512)
        throw Error(u"it is shorter than one tar header"_s);
    std::vector<TarMember> members;
    std::set<QString> seen;
    std::optional<QString> paxPath, longName;
    std::optional<uint64_t> paxSize;
    size_t at = 0;
    while (bytes.size() - at >= 512) {
        const std::byte *header = bytes.data() + at;
        if (std::all_of(header, header + 512, [](std::byte b) { return b == std::byte(0); }))
            break;
        if (!checksumHolds(header)) {
            if (at == 0)
                throw Error(u"its first tar header is damaged or missing"_s);
            throw Error(u"the tar header at byte %1 is damaged"_s.arg(at));
        }
        std::optional<uint64_t> size = tarNumber(header + 124, 12);
        if (paxSize)
            size = paxSize;
        if (!size)
            throw Error(u"the tar header at byte %1 gives no size"_s.arg(at));
        const size_t start = at + 512;
        QString path;
        if (paxPath) {
            path = *paxPath;
        } else if (longName) {
            path = *longName;
        } else {
            path = latin1(header, 100);
            if (std::memcmp(header + 257, "ustar", 5) == 0) {
                const QString prefix = latin1(header + 345, 155);
                if (!prefix.isEmpty())
                    path = prefix + u"/"_s + path;
            }
        }
        path = cleanPath(path);
        if (*size > bytes.size() - start)
            throw Error(u"member %1 declares %2 bytes, past the end of the archive"_s.arg(path).arg(*size));
        const std::span<const std::byte> data = bytes.subspan(start, size_t(*size));
        const char type = char(header[156]);
        bool keepsNames = false;
        if (type == 'L') {
            if (*size > 65536)
                throw Error(u"a long name of %1 bytes is declared"_s.arg(*size));
            longName = latin1(data.data(), data.size());
            keepsNames = true;
        } else if (type == 'x') {
            if (*size > (1 << 20))
                throw Error(u"a pax header of %1 bytes is declared"_s.arg(*size));
            readPax(data, paxPath, paxSize);
            keepsNames = true;
        } else if (type == 'K' || type == 'g') {
            keepsNames = true;
        } else if (type == '0' || type == '\0' || type == '7') {
            if (!seen.insert(path).second)
                throw Error(u"it holds %1 twice"_s.arg(path));
            members.push_back({ path, data });
        }
        if (!keepsNames) {
            paxPath.reset();
            paxSize.reset();
            longName.reset();
        }
        // Members follow one another, each after its header and padded to whole blocks: none can
        // overlap another.
        const uint64_t padded = (*size + 511) / 512 * 512;
        if (padded > bytes.size() - start)
            break;
        at = start + size_t(padded);
    }
    if (members.empty())
        throw Error(u"it holds no files"_s);
    return members;
}

std::vector<ZipEntry> readStoredZip(std::span<const std::byte> bytes)
{
    const size_t n = bytes.size();
    if (n < 22)
        throw Error(u"it is too short for a zip file"_s);
    // The end record, whose comment reaches exactly to the end of the file.
    std::optional<size_t> end;
    for (size_t i = n - 22 + 1; i-- > 0 && n - i <= 22 + 65535;) {
        if (u32(bytes.data() + i) == 0x06054b50 && i + 22 + u16(bytes.data() + i + 20) == n) {
            end = i;
            break;
        }
    }
    if (!end)
        throw Error(u"it is no zip file (no end of its directory)"_s);
    const std::byte *record = bytes.data() + *end;
    uint64_t count = u16(record + 10), directorySize = u32(record + 12), directoryOffset = u32(record + 16);
    size_t directoryLimit = *end;
    if (count == 0xffff || directorySize == 0xffffffff || directoryOffset == 0xffffffff) {
        if (*end < 20 || u32(bytes.data() + *end - 20) != 0x07064b50)
            throw Error(u"its zip64 directory is missing"_s);
        const uint64_t at = u64(bytes.data() + *end - 20 + 8);
        if (at > *end - 20 || *end - 20 - at < 56 || u32(bytes.data() + at) != 0x06064b50)
            throw Error(u"its zip64 directory is damaged"_s);
        const std::byte *zip64 = bytes.data() + at;
        count = u64(zip64 + 32);
        directorySize = u64(zip64 + 40);
        directoryOffset = u64(zip64 + 48);
        directoryLimit = size_t(at);
    }
    if (directoryOffset > directoryLimit || directorySize > directoryLimit - directoryOffset)
        throw Error(u"its directory lies outside the file"_s);
    if (count > directorySize / 46)
        throw Error(u"its directory declares %1 entries, more than it can hold"_s.arg(count));
    struct Placed
    {
        uint64_t header, end;
        ZipEntry entry;
    };
    std::vector<Placed> placed;
    std::set<QString> names;
    const std::byte *at = bytes.data() + directoryOffset;
    const std::byte *const directoryEnd = at + directorySize;
    for (uint64_t index = 0; index < count; ++index) {
        if (directoryEnd - at < 46 || u32(at) != 0x02014b50)
            throw Error(u"its directory is damaged at entry %1"_s.arg(index));
        const uint16_t flags = u16(at + 8), method = u16(at + 10);
        uint64_t compressed = u32(at + 20), size = u32(at + 24);
        const size_t nameLength = u16(at + 28), extraLength = u16(at + 30), commentLength = u16(at + 32);
        uint64_t offset = u32(at + 42);
        if (size_t(directoryEnd - at) < 46 + nameLength + extraLength + commentLength)
            throw Error(u"its directory is damaged at entry %1"_s.arg(index));
        const QString name = QString::fromUtf8(reinterpret_cast<const char *>(at + 46), qsizetype(nameLength));
        const std::byte *extra = at + 46 + nameLength;
        for (size_t e = 0; e + 4 <= extraLength;) {
            const uint16_t id = u16(extra + e), length = u16(extra + e + 2);
            if (e + 4 + length > extraLength)
                throw Error(u"entry %1's extra fields are damaged"_s.arg(name));
            if (id == 1) {
                size_t field = e + 4;
                const auto take = [&](uint64_t &value) {
                    if (value != 0xffffffff)
                        return;
                    if (field + 8 > e + 4 + length)
                        throw Error(u"entry %1's zip64 sizes are missing"_s.arg(name));
                    value = u64(extra + field);
                    field += 8;
                };
                take(size);
                take(compressed);
                take(offset);
            }
            e += 4 + length;
        }
        if (flags & 1)
            throw Error(u"entry %1 is encrypted"_s.arg(name));
        if (method != 0)
            throw Error(
                u"entry %1 is compressed (method %2); a checkpoint's entries are stored"_s.arg(name).arg(method));
        if (compressed != size)
            throw Error(u"stored entry %1 gives two different sizes"_s.arg(name));
        if (offset > directoryOffset || directoryOffset - offset < 30 || u32(bytes.data() + offset) != 0x04034b50)
            throw Error(u"entry %1's local header is missing"_s.arg(name));
        const std::byte *local = bytes.data() + offset;
        const uint64_t start = offset + 30 + u16(local + 26) + u16(local + 28);
        if (start > directoryOffset || size > directoryOffset - start)
            throw Error(u"entry %1 declares %2 bytes, past its directory"_s.arg(name).arg(size));
        if (u16(local + 26) != nameLength || std::memcmp(local + 30, at + 46, nameLength) != 0)
            throw Error(u"entry %1's local header names another file"_s.arg(name));
        if (!names.insert(name).second)
            throw Error(u"it holds %1 twice"_s.arg(name));
        placed.push_back({ offset, start + size, { name, bytes.subspan(size_t(start), size_t(size)) } });
        at += 46 + nameLength + extraLength + commentLength;
    }
    std::sort(placed.begin(), placed.end(), [](const Placed &a, const Placed &b) { return a.header < b.header; });
    for (size_t i = 1; i < placed.size(); ++i)
        if (placed[i].header < placed[i - 1].end)
            throw Error(u"entries %1 and %2 overlap"_s.arg(placed[i - 1].entry.name, placed[i].entry.name));
    std::vector<ZipEntry> entries;
    entries.reserve(placed.size());
    for (Placed &entry : placed)
        entries.push_back(std::move(entry.entry));
    return entries;
}

namespace {

// Expanded aliases could make a small document enormous.
constexpr size_t yamlNodeLimit = 1 << 20;

QJsonValue yamlScalar(const YAML::Node &node)
{
    const std::string &text = node.Scalar();
    // Quoted scalars carry the tag "!" and stay text.
    if (node.Tag() == "!")
        return QString::fromStdString(text);
    if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL")
        return QJsonValue::Null;
    if (text == "true" || text == "True" || text == "TRUE")
        return true;
    if (text == "false" || text == "False" || text == "FALSE")
        return false;
    static const QRegularExpression integer(u"^[-+]?[0-9]+$"_s);
    static const QRegularExpression real(u"^[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?$"_s);
    const QString value = QString::fromStdString(text);
    if (integer.match(value).hasMatch()) {
        bool ok = false;
        const qlonglong parsed = value.toLongLong(&ok);
        if (ok)
            return double(parsed);
    }
    if (real.match(value).hasMatch()) {
        bool ok = false;
        const double parsed = value.toDouble(&ok);
        if (ok && std::isfinite(parsed))
            return parsed;
    }
    return value;
}

QJsonValue yamlValue(const YAML::Node &node, size_t &nodes, int depth)
{
    if (++nodes > yamlNodeLimit || depth > 64)
        throw Error(u"model_config.yaml nests too deeply or is too large once its aliases are expanded"_s);
    switch (node.Type()) {
    case YAML::NodeType::Map: {
        QJsonObject object;
        for (const auto &entry : node) {
            if (!entry.first.IsScalar())
                throw Error(u"model_config.yaml has a key that is no plain value"_s);
            object.insert(QString::fromStdString(entry.first.Scalar()), yamlValue(entry.second, nodes, depth + 1));
        }
        return object;
    }
    case YAML::NodeType::Sequence: {
        QJsonArray array;
        for (const auto &item : node)
            array.append(yamlValue(item, nodes, depth + 1));
        return array;
    }
    case YAML::NodeType::Scalar:
        return yamlScalar(node);
    default:
        return QJsonValue::Null;
    }
}

// "${a.b.c}" as a whole value names another key from the root (the training configuration may
// begin such paths with "model.").
QJsonValue resolved(const QJsonObject &root, QJsonValue value)
{
    static const QRegularExpression reference(u"^\\$\\{([A-Za-z0-9_.]+)\\}$"_s);
    for (int hop = 0; hop < 8 && value.isString(); ++hop) {
        const QRegularExpressionMatch match = reference.match(value.toString());
        if (!match.hasMatch())
            return value;
        QStringList path = match.captured(1).split(u'.');
        std::optional<QJsonValue> found;
        for (int attempt = 0; attempt < 2 && !found; ++attempt) {
            if (attempt == 1) {
                if (path.first() != u"model"_s || path.size() < 2)
                    break;
                path.removeFirst();
            }
            QJsonValue node = root;
            for (const QString &key : path)
                node = node.isObject() ? node.toObject().value(key) : QJsonValue(QJsonValue::Undefined);
            if (!node.isUndefined())
                found = node;
        }
        if (!found)
            return value;
        value = *found;
    }
    return value;
}

QJsonValue resolveAll(const QJsonObject &root, const QJsonValue &value, int depth)
{
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            *it = resolveAll(root, it.value(), depth + 1);
        return object;
    }
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i)
            array[i] = resolveAll(root, array[i], depth + 1);
        return array;
    }
    return resolved(root, value);
}

} // namespace

QJsonObject yamlToJson(const QByteArray &text)
{
    YAML::Node document;
    try {
        document = YAML::Load(text.toStdString());
    } catch (const YAML::Exception &error) {
        throw Error(u"model_config.yaml is no YAML: %1"_s.arg(QString::fromStdString(error.msg)));
    }
    if (!document.IsMap())
        throw Error(u"model_config.yaml holds no mapping"_s);
    size_t nodes = 0;
    QJsonObject root;
    try {
        root = yamlValue(document, nodes, 0).toObject();
    } catch (const YAML::Exception &error) {
        throw Error(u"model_config.yaml is no YAML: %1"_s.arg(QString::fromStdString(error.msg)));
    }
    return resolveAll(root, root, 0).toObject();
}

namespace {

// The values the checkpoint's pickle may build.
struct Value;
using Ref = std::shared_ptr<Value>;
struct Value
{
    enum class Kind { None, Bool, Int, Float, String, Tuple, List, Dict, Global, Storage, Tensor };
    Kind kind = Kind::None;
    int64_t integer = 0;
    double real = 0;
    QString text; // a string, or a global's "module.name"
    std::vector<Ref> items; // tuple, list
    std::vector<std::pair<Ref, Ref>> entries; // dict, in order
    NemoDType type = NemoDType::F32; // storage, storage class
    std::span<const std::byte> storage;
    int64_t numel = 0;
    NemoTensor tensor;
    // A container placed inside another is never changed again: no value can hold itself, and
    // each depth is known when it is built.
    bool placed = false;
    int depth = 0;
};

constexpr int maxDepth = 64;

struct StorageClass
{
    const char *name;
    NemoDType type;
};
constexpr StorageClass storageClasses[] = {
    { "FloatStorage", NemoDType::F32 },
    { "HalfStorage", NemoDType::F16 },
    { "BFloat16Storage", NemoDType::BF16 },
    { "DoubleStorage", NemoDType::F64 },
    { "LongStorage", NemoDType::I64 },
    { "IntStorage", NemoDType::I32 },
    { "ShortStorage", NemoDType::I16 },
    { "CharStorage", NemoDType::I8 },
    { "ByteStorage", NemoDType::U8 },
    { "BoolStorage", NemoDType::Bool },
};

class Unpickler
{
public:
    Unpickler(
        std::span<const std::byte> stream, const std::map<QString, std::span<const std::byte>> &files, QString prefix)
        : m_stream(stream)
        , m_files(files)
        , m_prefix(std::move(prefix))
    { }

    Ref run();

private:
    [[noreturn]] void damaged(const QString &what) const
    {
        throw Error(u"model_weights.ckpt's data.pkl is damaged at byte %1: %2"_s.arg(m_opcodeAt).arg(what));
    }
    const std::byte *take(size_t count)
    {
        if (count > m_stream.size() - m_at)
            damaged(u"it ends inside a value of %1 bytes"_s.arg(count));
        const std::byte *at = m_stream.data() + m_at;
        m_at += count;
        return at;
    }
    Ref pop()
    {
        if (m_stack.size() <= (m_marks.empty() ? 0 : m_marks.back()))
            damaged(u"its stack is empty"_s);
        Ref value = std::move(m_stack.back());
        m_stack.pop_back();
        return value;
    }
    Ref &top()
    {
        if (m_stack.size() <= (m_marks.empty() ? 0 : m_marks.back()))
            damaged(u"its stack is empty"_s);
        return m_stack.back();
    }
    std::vector<Ref> popToMark()
    {
        if (m_marks.empty())
            damaged(u"a mark is missing"_s);
        std::vector<Ref> items(std::make_move_iterator(m_stack.begin() + qsizetype(m_marks.back())),
            std::make_move_iterator(m_stack.end()));
        m_stack.resize(m_marks.back());
        m_marks.pop_back();
        return items;
    }
    static Ref make(Value::Kind kind)
    {
        auto value = std::make_shared<Value>();
        value->kind = kind;
        return value;
    }
    void place(Value &parent, const Ref &child)
    {
        child->placed = true;
        if (parent.placed)
            damaged(u"it changes a container already placed in another"_s);
        parent.depth = std::max(parent.depth, child->depth + 1);
        if (parent.depth > maxDepth)
            damaged(u"its values nest more than %1 deep"_s.arg(maxDepth));
    }
    Ref tuple(std::vector<Ref> items)
    {
        Ref value = make(Value::Kind::Tuple);
        for (const Ref &item : items)
            place(*value, item);
        value->items = std::move(items);
        return value;
    }
    void setItem(const Ref &dict, Ref key, Ref value)
    {
        if (dict->kind != Value::Kind::Dict)
            damaged(u"it sets an item of something that is no dictionary"_s);
        place(*dict, key);
        place(*dict, value);
        dict->entries.emplace_back(std::move(key), std::move(value));
    }
    void append(const Ref &list, Ref value)
    {
        if (list->kind != Value::Kind::List)
            damaged(u"it appends to something that is no list"_s);
        place(*list, value);
        list->items.push_back(std::move(value));
    }
    QString line()
    {
        const size_t start = m_at;
        while (m_at < m_stream.size() && m_stream[m_at] != std::byte('\n')) {
            if (m_at - start > 200)
                damaged(u"a global's name is too long"_s);
            ++m_at;
        }
        if (m_at == m_stream.size())
            damaged(u"a global's name does not end"_s);
        ++m_at;
        return QString::fromUtf8(reinterpret_cast<const char *>(m_stream.data()) + start, qsizetype(m_at - start - 1));
    }
    Ref global(const QString &module, const QString &name);
    Ref call(const Ref &callable, const Ref &arguments);
    Ref persistent(const Ref &id);
    Ref rebuildTensor(const std::vector<Ref> &arguments);

    std::span<const std::byte> m_stream;
    const std::map<QString, std::span<const std::byte>> &m_files;
    QString m_prefix;
    size_t m_at = 0, m_opcodeAt = 0;
    std::vector<Ref> m_stack;
    std::vector<size_t> m_marks;
    std::map<uint32_t, Ref> m_memo;
    std::map<QString, Ref> m_storages;
};

Ref Unpickler::global(const QString &module, const QString &name)
{
    const QString full = module + u"."_s + name;
    const bool known = full == u"collections.OrderedDict"_s || full == u"torch._utils._rebuild_tensor_v2"_s
        || full == u"torch._utils._rebuild_parameter"_s;
    Ref value = make(Value::Kind::Global);
    value->text = full;
    if (known)
        return value;
    if (module == u"torch"_s) {
        for (const StorageClass &storage : storageClasses) {
            if (name == QLatin1StringView(storage.name)) {
                value->type = storage.type;
                value->text = u"storage"_s;
                return value;
            }
        }
    }
    throw Error(u"model_weights.ckpt needs %1, which a weights file has no use for"_s.arg(full.left(120)));
}

Ref Unpickler::persistent(const Ref &id)
{
    const std::vector<Ref> &parts = id->items;
    if (id->kind != Value::Kind::Tuple || parts.size() != 5 || parts[0]->kind != Value::Kind::String
        || parts[0]->text != u"storage"_s || parts[1]->kind != Value::Kind::Global || parts[1]->text != u"storage"_s
        || parts[2]->kind != Value::Kind::String || parts[4]->kind != Value::Kind::Int)
        throw Error(u"model_weights.ckpt names a storage this reader does not know"_s);
    const QString key = parts[2]->text;
    static const QRegularExpression plainKey(u"^[0-9A-Za-z_]{1,64}$"_s);
    if (!plainKey.match(key).hasMatch())
        throw Error(u"model_weights.ckpt names a storage file \"%1\""_s.arg(key.left(64)));
    if (const auto known = m_storages.find(key); known != m_storages.end()) {
        if (known->second->type != parts[1]->type)
            throw Error(u"model_weights.ckpt reads storage %1 as two types"_s.arg(key));
        return known->second;
    }
    const auto file = m_files.find(m_prefix + u"data/"_s + key);
    if (file == m_files.end())
        throw Error(u"model_weights.ckpt lacks its storage file data/%1"_s.arg(key));
    const int64_t numel = parts[4]->integer;
    const size_t size = size_t(nemoDTypeSize(parts[1]->type));
    if (numel < 0 || uint64_t(numel) > file->second.size() / size)
        throw Error(u"model_weights.ckpt's storage %1 declares %2 elements, more than its %3 bytes hold"_s.arg(key)
                        .arg(numel)
                        .arg(file->second.size()));
    Ref storage = make(Value::Kind::Storage);
    storage->type = parts[1]->type;
    storage->numel = numel;
    storage->storage = file->second.first(size_t(numel) * size);
    m_storages.emplace(key, storage);
    return storage;
}

Ref Unpickler::rebuildTensor(const std::vector<Ref> &arguments)
{
    if (arguments.size() < 4 || arguments[0]->kind != Value::Kind::Storage || arguments[1]->kind != Value::Kind::Int
        || arguments[2]->kind != Value::Kind::Tuple || arguments[3]->kind != Value::Kind::Tuple)
        throw Error(u"model_weights.ckpt rebuilds a tensor from arguments it cannot have"_s);
    const Value &storage = *arguments[0];
    NemoTensor tensor;
    tensor.type = storage.type;
    tensor.storage = storage.storage;
    tensor.offset = arguments[1]->integer;
    const std::vector<Ref> &sizes = arguments[2]->items, &strides = arguments[3]->items;
    if (sizes.size() != strides.size() || sizes.size() > 16)
        throw Error(
            u"model_weights.ckpt gives a tensor %1 sizes and %2 strides"_s.arg(sizes.size()).arg(strides.size()));
    // The largest element index, kept below 2^62 so no sum overflows.
    constexpr int64_t limit = int64_t(1) << 62;
    int64_t count = 1, last = tensor.offset;
    bool empty = false;
    for (size_t d = 0; d < sizes.size(); ++d) {
        if (sizes[d]->kind != Value::Kind::Int || strides[d]->kind != Value::Kind::Int)
            throw Error(u"model_weights.ckpt gives a tensor a size that is no number"_s);
        const int64_t size = sizes[d]->integer, stride = strides[d]->integer;
        if (size < 0 || stride < 0 || size >= limit || stride >= limit)
            throw Error(u"model_weights.ckpt gives a tensor the size %1 and stride %2"_s.arg(size).arg(stride));
        if (size == 0)
            empty = true;
        else if (count > limit / size || (size > 1 && stride > (limit - last) / (size - 1)))
            throw Error(u"model_weights.ckpt declares a tensor larger than any file"_s);
        count = size == 0 ? count : count * size;
        if (size > 0)
            last += (size - 1) * stride;
        tensor.shape.push_back(size);
        tensor.strides.push_back(stride);
    }
    if (tensor.offset < 0 || (empty ? tensor.offset > storage.numel : last >= storage.numel))
        throw Error(u"model_weights.ckpt places a tensor outside its storage of %1 elements"_s.arg(storage.numel));
    // Elements sharing places (zero strides) could declare far more than the file holds.
    if (!empty && count > storage.numel)
        throw Error(u"model_weights.ckpt declares a tensor of %1 elements over a storage of %2"_s.arg(count).arg(
            storage.numel));
    Ref value = make(Value::Kind::Tensor);
    value->tensor = std::move(tensor);
    return value;
}

Ref Unpickler::call(const Ref &callable, const Ref &arguments)
{
    if (callable->kind != Value::Kind::Global || arguments->kind != Value::Kind::Tuple)
        damaged(u"it calls something that is no known function"_s);
    const std::vector<Ref> &args = arguments->items;
    if (callable->text == u"collections.OrderedDict"_s) {
        if (!args.empty())
            throw Error(u"model_weights.ckpt builds an ordered dictionary from arguments"_s);
        return make(Value::Kind::Dict);
    }
    if (callable->text == u"torch._utils._rebuild_tensor_v2"_s)
        return rebuildTensor(args);
    if (callable->text == u"torch._utils._rebuild_parameter"_s) {
        if (args.empty() || args[0]->kind != Value::Kind::Tensor)
            throw Error(u"model_weights.ckpt makes a parameter of something that is no tensor"_s);
        Ref value = make(Value::Kind::Tensor);
        value->tensor = args[0]->tensor;
        return value;
    }
    throw Error(u"model_weights.ckpt calls a storage class, which a weights file never does"_s);
}

Ref Unpickler::run()
{
    while (true) {
        m_opcodeAt = m_at;
        const uint8_t opcode = uint8_t(*take(1));
        switch (opcode) {
        case 0x80: { // PROTO
            const uint8_t version = uint8_t(*take(1));
            if (version > 2)
                throw Error(u"model_weights.ckpt's data.pkl is of pickle protocol %1, not 2"_s.arg(version));
            break;
        }
        case '.': // STOP
            return pop();
        case 'c': { // GLOBAL
            const QString module = line();
            const QString name = line();
            m_stack.push_back(global(module, name));
            break;
        }
        case '}':
            m_stack.push_back(make(Value::Kind::Dict));
            break;
        case ']':
            m_stack.push_back(make(Value::Kind::List));
            break;
        case ')':
            m_stack.push_back(make(Value::Kind::Tuple));
            break;
        case '(':
            m_marks.push_back(m_stack.size());
            break;
        case 't':
            m_stack.push_back(tuple(popToMark()));
            break;
        case 0x85:
        case 0x86:
        case 0x87: {
            std::vector<Ref> items(size_t(opcode - 0x84));
            for (size_t i = items.size(); i-- > 0;)
                items[i] = pop();
            m_stack.push_back(tuple(std::move(items)));
            break;
        }
        case 'q':
            m_memo[uint8_t(*take(1))] = top();
            break;
        case 'r':
            m_memo[u32(take(4))] = top();
            break;
        case 'h':
        case 'j': {
            const uint32_t index = opcode == 'h' ? uint8_t(*take(1)) : u32(take(4));
            const auto found = m_memo.find(index);
            if (found == m_memo.end())
                damaged(u"it reads memo %1, which it never stored"_s.arg(index));
            m_stack.push_back(found->second);
            break;
        }
        case 'X': {
            const uint32_t length = u32(take(4));
            const std::byte *text = take(length);
            Ref value = make(Value::Kind::String);
            value->text = QString::fromUtf8(reinterpret_cast<const char *>(text), qsizetype(length));
            m_stack.push_back(std::move(value));
            break;
        }
        case 'J':
        case 'K':
        case 'M': {
            Ref value = make(Value::Kind::Int);
            value->integer = opcode == 'J' ? int32_t(u32(take(4))) : opcode == 'K' ? uint8_t(*take(1)) : u16(take(2));
            m_stack.push_back(std::move(value));
            break;
        }
        case 0x8a: { // LONG1
            const uint8_t length = uint8_t(*take(1));
            if (length > 8)
                damaged(u"an integer of %1 bytes"_s.arg(length));
            const std::byte *digits = take(length);
            uint64_t bits = 0;
            for (size_t i = length; i-- > 0;)
                bits = bits << 8 | uint8_t(digits[i]);
            if (length > 0 && length < 8 && (uint8_t(digits[length - 1]) & 0x80))
                bits |= ~uint64_t(0) << (8 * length);
            Ref value = make(Value::Kind::Int);
            value->integer = int64_t(bits);
            m_stack.push_back(std::move(value));
            break;
        }
        case 'G': {
            const uint64_t bits = qFromBigEndian<uint64_t>(take(8));
            Ref value = make(Value::Kind::Float);
            std::memcpy(&value->real, &bits, 8);
            m_stack.push_back(std::move(value));
            break;
        }
        case 0x88:
        case 0x89: {
            Ref value = make(Value::Kind::Bool);
            value->integer = opcode == 0x88;
            m_stack.push_back(std::move(value));
            break;
        }
        case 'N':
            m_stack.push_back(make(Value::Kind::None));
            break;
        case 'R': {
            Ref arguments = pop();
            Ref callable = pop();
            m_stack.push_back(call(callable, arguments));
            break;
        }
        case 'b': { // BUILD: an ordered dictionary's attributes (its _metadata), which no tensor needs
            pop();
            if (top()->kind != Value::Kind::Dict)
                damaged(u"it sets the state of something that is no dictionary"_s);
            break;
        }
        case 's': {
            Ref value = pop();
            Ref key = pop();
            setItem(top(), std::move(key), std::move(value));
            break;
        }
        case 'u': {
            std::vector<Ref> items = popToMark();
            if (items.size() % 2)
                damaged(u"a key without its value"_s);
            const Ref dict = top();
            for (size_t i = 0; i < items.size(); i += 2)
                setItem(dict, items[i], items[i + 1]);
            break;
        }
        case 'a': {
            Ref value = pop();
            append(top(), std::move(value));
            break;
        }
        case 'e': {
            std::vector<Ref> items = popToMark();
            const Ref list = top();
            for (Ref &item : items)
                append(list, std::move(item));
            break;
        }
        case 'Q':
            m_stack.push_back(persistent(pop()));
            break;
        default:
            throw Error(
                u"model_weights.ckpt's data.pkl has the opcode 0x%1 at byte %2, which a weights file has no use for"_s
                    .arg(opcode, 2, 16, QChar(u'0'))
                    .arg(m_opcodeAt));
        }
    }
}

} // namespace

std::vector<NemoTensor> readCheckpoint(std::span<const std::byte> zip)
{
    std::vector<ZipEntry> entries;
    try {
        entries = readStoredZip(zip);
    } catch (const Error &error) {
        throw Error(u"model_weights.ckpt is no PyTorch zip checkpoint: %1"_s.arg(error.message()));
    }
    std::map<QString, std::span<const std::byte>> files;
    QStringList pickles;
    for (const ZipEntry &entry : entries) {
        files.emplace(entry.name, entry.data);
        if (entry.name.endsWith(u"/data.pkl"_s) && entry.name.count(u'/') == 1)
            pickles.append(entry.name);
    }
    if (pickles.size() != 1)
        throw Error(u"model_weights.ckpt holds no single data.pkl"_s);
    const QString prefix = pickles.first().chopped(8);
    if (const auto order = files.find(prefix + u"byteorder"_s); order != files.end()) {
        const QByteArray text(reinterpret_cast<const char *>(order->second.data()), qsizetype(order->second.size()));
        if (text.trimmed() != "little")
            throw Error(u"model_weights.ckpt is stored big-endian"_s);
    }
    Unpickler unpickler(files.at(pickles.first()), files, prefix);
    Ref state = unpickler.run();
    if (state->kind == Value::Kind::Dict) {
        for (const auto &[key, value] : state->entries)
            if (key->kind == Value::Kind::String && key->text == u"state_dict"_s && value->kind == Value::Kind::Dict)
                state = value;
    }
    if (state->kind != Value::Kind::Dict)
        throw Error(u"model_weights.ckpt holds no dictionary of tensors"_s);
    std::vector<NemoTensor> tensors;
    std::set<QString> names;
    for (const auto &[key, value] : state->entries) {
        if (key->kind != Value::Kind::String)
            throw Error(u"model_weights.ckpt names a tensor by something that is no text"_s);
        if (value->kind != Value::Kind::Tensor)
            throw Error(u"model_weights.ckpt's entry %1 is no tensor"_s.arg(key->text.left(200)));
        if (!names.insert(key->text).second)
            throw Error(u"model_weights.ckpt holds %1 twice"_s.arg(key->text.left(200)));
        NemoTensor tensor = value->tensor;
        tensor.name = key->text;
        tensors.push_back(std::move(tensor));
    }
    return tensors;
}

} // namespace nemo

NemoArchive::NemoArchive(const QString &path)
    : m_label(path)
    , m_file(std::make_unique<QFile>(path))
{
    if (!m_file->open(QIODevice::ReadOnly))
        throw Error(u"%1 cannot be opened: %2"_s.arg(path, m_file->errorString()));
    const qint64 size = m_file->size();
    if (size <= 0)
        throw Error(u"%1 is no .nemo archive: it is empty"_s.arg(path));
    uchar *map = m_file->map(0, size);
    if (!map)
        throw Error(u"%1 cannot be mapped: %2"_s.arg(path, m_file->errorString()));
    m_bytes = std::span<const std::byte>(reinterpret_cast<const std::byte *>(map), size_t(size));
    read();
}

NemoArchive::NemoArchive(QByteArray bytes, const QString &label)
    : m_label(label)
    , m_owned(std::move(bytes))
{
    m_bytes
        = std::span<const std::byte>(reinterpret_cast<const std::byte *>(m_owned.constData()), size_t(m_owned.size()));
    read();
}

NemoArchive::~NemoArchive() = default;

void NemoArchive::read()
{
    std::vector<nemo::TarMember> members;
    try {
        members = nemo::readTar(m_bytes);
    } catch (const Error &error) {
        throw Error(u"%1 is no .nemo archive: %2"_s.arg(m_label, error.message()));
    }
    for (nemo::TarMember &member : members)
        m_members.push_back({ std::move(member.path), member.data });
    try {
        const std::span<const std::byte> yaml = memberEndingWith(u"model_config.yaml"_s);
        if (yaml.size() > (16 << 20))
            throw Error(u"model_config.yaml is larger than 16 MiB"_s);
        m_config = nemo::yamlToJson(QByteArray(reinterpret_cast<const char *>(yaml.data()), qsizetype(yaml.size())));
        m_tensors = nemo::readCheckpoint(memberEndingWith(u"model_weights.ckpt"_s));
    } catch (const Error &error) {
        throw Error(u"%1: %2"_s.arg(m_label, error.message()));
    }
}

const NemoTensor *NemoArchive::tensor(const QString &name) const
{
    for (const NemoTensor &tensor : m_tensors)
        if (tensor.name == name)
            return &tensor;
    return nullptr;
}

QStringList NemoArchive::memberNames() const
{
    QStringList names;
    for (const Member &member : m_members)
        names.append(member.path);
    return names;
}

std::span<const std::byte> NemoArchive::memberEndingWith(const QString &suffix) const
{
    const Member *found = nullptr;
    for (const Member &member : m_members) {
        const QString file = member.path.section(u'/', -1);
        if (file.endsWith(suffix)) {
            if (found)
                throw Error(u"it holds %1 and %2"_s.arg(found->path, member.path));
            found = &member;
        }
    }
    if (!found)
        throw Error(u"it holds no %1"_s.arg(suffix));
    return found->data;
}

} // namespace velmora
