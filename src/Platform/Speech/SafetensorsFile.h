#pragma once

#include <QFile>
#include <QList>
#include <QMap>
#include <QString>

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace velmora {

// One tensor of a mapped safetensors file: its stored type, shape and bytes (not aligned).
struct TensorView
{
    QString dtype; // as the file spells it: "F32", "F16", "BF16", "U32", ...
    QList<qint64> shape;
    const std::byte *data = nullptr;
    qint64 byteCount = 0;

    qint64 elementCount() const;
    // Every element widened to f32 for "F32", "F16" and "BF16"; none for any other type.
    std::optional<std::vector<float>> floats() const;
};

// A safetensors file mapped read-only and checked on open: the header's length, every entry's
// type, shape and offsets (inside the data, sized to the shape, none overlapping another).
class SafetensorsFile final
{
public:
    // Throws Error naming what is wrong.
    static std::shared_ptr<const SafetensorsFile> open(const QString &path);

    const QMap<QString, TensorView> &tensors() const { return m_tensors; }
    // As it was opened.
    QString path() const { return m_file.fileName(); }
    // Bytes per element of a type the reader knows, 0 for any other.
    static int elementSize(const QString &dtype);
    // Hands every page read so far back to the kernel (see releaseMappedPages); the tensors stay
    // readable.
    void releasePages() const;
    // Copies `into.size()` bytes of `tensor`, from byte `from` of it, out of the file itself rather
    // than its mapping: false when the file no longer holds them (cut short since it was opened),
    // where a read of the mapping would end the process with SIGBUS.
    bool read(const TensorView &tensor, qint64 from, std::span<std::byte> into) const;
    // Whether `bytes` lie inside the mapping.
    bool maps(std::span<const std::byte> bytes) const
    {
        const auto *begin = reinterpret_cast<const std::byte *>(m_map);
        return m_map && bytes.data() >= begin && bytes.data() + bytes.size() <= begin + m_mapped;
    }

    ~SafetensorsFile();
    Q_DISABLE_COPY_MOVE(SafetensorsFile)

private:
    SafetensorsFile() = default;

    QFile m_file;
    uchar *m_map = nullptr;
    qint64 m_mapped = 0;
    QMap<QString, TensorView> m_tensors;
};

// Hands the pages of a read-only file mapping that lie wholly inside `bytes` back to the kernel:
// read once, they count as the process's memory until then, and are read again from the file if
// touched later. For converters that pass once over a file larger than they need to hold.
void releaseMappedPages(std::span<const std::byte> bytes);

} // namespace velmora
