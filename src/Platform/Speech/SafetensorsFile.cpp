#include "Platform/Speech/SafetensorsFile.h"

#include "Platform/Async/Errors.h"
#include "Platform/Speech/SpeechJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Far above any real header, small enough that a hostile length never becomes a huge parse.
constexpr qint64 headerLimit = 100 * 1024 * 1024;

constexpr std::array<std::pair<const char16_t *, int>, 13> typeSizes { {
    { u"F64", 8 },
    { u"F32", 4 },
    { u"F16", 2 },
    { u"BF16", 2 },
    { u"I64", 8 },
    { u"I32", 4 },
    { u"I16", 2 },
    { u"I8", 1 },
    { u"U64", 8 },
    { u"U32", 4 },
    { u"U16", 2 },
    { u"U8", 1 },
    { u"BOOL", 1 },
} };

[[noreturn]] void fail(const QString &path, const QString &what)
{
    throw Error(u"%1: %2"_s.arg(path, what));
}

} // namespace

qint64 TensorView::elementCount() const
{
    qint64 count = 1;
    for (const qint64 dimension : shape)
        count *= dimension;
    return count;
}

std::optional<std::vector<float>> TensorView::floats() const
{
    const int size = dtype == u"F32" ? 4 : (dtype == u"F16" || dtype == u"BF16") ? 2 : 0;
    if (size == 0)
        return std::nullopt;
    const qint64 count = elementCount();
    std::vector<float> values(static_cast<size_t>(count));
    for (qint64 index = 0; index < count; ++index) {
        if (size == 4) {
            std::memcpy(&values[size_t(index)], data + index * 4, 4);
            continue;
        }
        std::uint16_t bits;
        std::memcpy(&bits, data + index * 2, 2);
        values[size_t(index)]
            = dtype == u"F16" ? float(std::bit_cast<_Float16>(bits)) : std::bit_cast<float>(std::uint32_t(bits) << 16);
    }
    return values;
}

int SafetensorsFile::elementSize(const QString &dtype)
{
    for (const auto &[name, size] : typeSizes) {
        if (dtype == QStringView(name))
            return size;
    }
    return 0;
}

void releaseMappedPages(std::span<const std::byte> bytes)
{
    static const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(bytes.data()) + page - 1) / page * page;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(bytes.data()) + bytes.size()) / page * page;
    // Advice only: a mapping that keeps its pages is still correct, merely larger.
    if (end > begin)
        ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_DONTNEED);
}

void SafetensorsFile::releasePages() const
{
    if (m_map)
        releaseMappedPages(std::span(reinterpret_cast<const std::byte *>(m_map), size_t(m_mapped)));
}

bool SafetensorsFile::read(const TensorView &tensor, qint64 from, std::span<std::byte> into) const
{
    const auto size = qint64(into.size());
    if (from < 0 || size > tensor.byteCount - from || !maps(std::span(tensor.data, size_t(tensor.byteCount))))
        return false;
    qint64 offset = qint64(tensor.data - reinterpret_cast<const std::byte *>(m_map)) + from;
    std::byte *out = into.data();
    qint64 left = size;
    while (left > 0) {
        const ssize_t got = ::pread(m_file.handle(), out, size_t(left), off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        out += got;
        offset += got;
        left -= got;
    }
    return true;
}

SafetensorsFile::~SafetensorsFile()
{
    if (m_map)
        m_file.unmap(m_map);
}

std::shared_ptr<const SafetensorsFile> SafetensorsFile::open(const QString &path)
{
    std::shared_ptr<SafetensorsFile> file(new SafetensorsFile);
    file->m_file.setFileName(path);
    if (!file->m_file.open(QIODevice::ReadOnly))
        fail(path, u"cannot be opened: "_s + file->m_file.errorString());
    const qint64 size = file->m_file.size();
    if (size < 8)
        fail(path, u"shorter than a safetensors header"_s);
    file->m_map = file->m_file.map(0, size);
    file->m_mapped = size;
    if (!file->m_map)
        fail(path, u"cannot be mapped: "_s + file->m_file.errorString());
    const quint64 headerLength = qFromLittleEndian<quint64>(file->m_map);
    if (headerLength > quint64(std::min(headerLimit, size - 8)))
        fail(path, u"header length %1 exceeds the file"_s.arg(headerLength));
    const QByteArray headerBytes
        = QByteArray::fromRawData(reinterpret_cast<const char *>(file->m_map + 8), qsizetype(headerLength));
    QJsonParseError parseError;
    const QJsonDocument header = QJsonDocument::fromJson(headerBytes, &parseError);
    if (!header.isObject())
        fail(path, u"header is no JSON object: "_s + parseError.errorString());
    const std::byte *data = reinterpret_cast<const std::byte *>(file->m_map) + 8 + headerLength;
    const qint64 dataSize = size - 8 - qint64(headerLength);

    std::vector<std::pair<qint64, qint64>> spans;
    const QJsonObject entries = header.object();
    for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
        if (entry.key() == u"__metadata__")
            continue;
        const QString &name = entry.key();
        const QJsonObject description = entry.value().toObject();
        const QString dtype = description.value(u"dtype"_s).toString();
        const int elementSize = SafetensorsFile::elementSize(dtype);
        if (!entry.value().isObject() || elementSize == 0)
            fail(path, u"tensor %1 has an unknown dtype"_s.arg(name));
        const QJsonValue shapeValue = description.value(u"shape"_s);
        const QJsonArray offsets = description.value(u"data_offsets"_s).toArray();
        if (!shapeValue.isArray() || offsets.size() != 2)
            fail(path, u"tensor %1 lacks its shape or offsets"_s.arg(name));
        TensorView view { dtype, {}, nullptr, 0 };
        // Element counts are bounded by the file, so a product past its size is refused at once.
        qint64 bytes = elementSize;
        for (const QJsonValue &dimension : shapeValue.toArray()) {
            const std::optional<qint64> extent = speech_json::integer<qint64>(dimension);
            if (!extent || *extent < 0)
                fail(path, u"tensor %1 has a bad shape"_s.arg(name));
            view.shape.append(*extent);
            if (*extent != 0 && bytes > dataSize / *extent)
                fail(path, u"tensor %1 is larger than the file"_s.arg(name));
            bytes *= *extent;
        }
        const std::optional<qint64> begin = speech_json::integer<qint64>(offsets[0]);
        const std::optional<qint64> end = speech_json::integer<qint64>(offsets[1]);
        if (!begin || !end || *begin < 0 || *end < *begin || *end > dataSize)
            fail(path, u"tensor %1 lies outside the data"_s.arg(name));
        if (*end - *begin != bytes)
            fail(path, u"tensor %1 holds %2 bytes for a shape of %3"_s.arg(name).arg(*end - *begin).arg(bytes));
        view.data = data + *begin;
        view.byteCount = bytes;
        file->m_tensors.insert(name, view);
        if (bytes > 0)
            spans.emplace_back(*begin, *end);
    }
    std::sort(spans.begin(), spans.end());
    for (size_t index = 1; index < spans.size(); ++index) {
        if (spans[index].first < spans[index - 1].second)
            fail(path, u"tensors overlap at byte %1"_s.arg(spans[index].first));
    }
    return file;
}

} // namespace velmora
