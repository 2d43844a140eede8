#pragma once

#include "Platform/Async/Errors.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace velmora {

// The element types a PyTorch checkpoint stores, by the storage class that names them.
enum class NemoDType : uint8_t { F32, F16, BF16, F64, I64, I32, I16, I8, U8, Bool };

// Bytes per element.
int nemoDTypeSize(NemoDType type);
// The safetensors spelling: "F32", "F16", "BF16", "F64", "I64", "I32", "I16", "I8", "U8", "BOOL".
const char *nemoDTypeName(NemoDType type);
bool nemoDTypeIsFloat(NemoDType type);

// One tensor of the checkpoint: a view into its storage's bytes, which stay in the mapping.
struct NemoTensor
{
    QString name;
    NemoDType type = NemoDType::F32;
    std::vector<int64_t> shape;
    std::vector<int64_t> strides; // in elements
    int64_t offset = 0; // in elements, into the storage
    std::span<const std::byte> storage; // the whole storage

    int64_t elementCount() const;
    int64_t byteCount() const { return elementCount() * nemoDTypeSize(type); }
    bool isContiguous() const;
    // The elements in row-major order: in place when the strides are contiguous, else copied
    // into `scratch`.
    std::span<const std::byte> bytes(std::vector<std::byte> &scratch) const;
    // Every element widened to float (floating types only; throws Error for others).
    std::vector<float> floats() const;
};

// A training archive (.nemo): a tar holding model_config.yaml, model_weights.ckpt (a PyTorch zip
// checkpoint) and the tokenizer's files. The file is mapped, never read whole. The checkpoint's
// pickle runs through a closed interpreter that builds only plain containers and tensors: any
// opcode or global a state dictionary has no use for is refused by name. Every size and count is
// checked against the bytes that hold it before anything is allocated for it.
class NemoArchive final
{
public:
    // Throws Error naming the archive and what is wrong with it.
    explicit NemoArchive(const QString &path);
    // The same over bytes in memory (kept alive by the archive); `label` names them in errors.
    NemoArchive(QByteArray bytes, const QString &label);
    ~NemoArchive();
    NemoArchive(const NemoArchive &) = delete;
    NemoArchive &operator=(const NemoArchive &) = delete;

    // model_config.yaml as JSON, with "${a.b}" references to other keys replaced by their values.
    const QJsonObject &config() const { return m_config; }
    // The checkpoint's tensors in its own order.
    const std::vector<NemoTensor> &tensors() const { return m_tensors; }
    // Null when absent.
    const NemoTensor *tensor(const QString &name) const;
    // The regular files of the tar by their path inside it ("./" removed).
    QStringList memberNames() const;
    // The bytes of the one member whose file name (after the last "/") ends with `suffix`;
    // throws Error when none or several do.
    std::span<const std::byte> memberEndingWith(const QString &suffix) const;
    // The whole archive's bytes (for its digest).
    std::span<const std::byte> bytes() const { return m_bytes; }
    const QString &label() const { return m_label; }

private:
    struct Member
    {
        QString path;
        std::span<const std::byte> data;
    };
    void read();

    QString m_label;
    std::unique_ptr<class QFile> m_file;
    QByteArray m_owned;
    std::span<const std::byte> m_bytes;
    std::vector<Member> m_members;
    QJsonObject m_config;
    std::vector<NemoTensor> m_tensors;
};

// The pieces of the reader on their own, for tests and fuzzing; each throws Error.
namespace nemo {
struct TarMember
{
    QString path;
    std::span<const std::byte> data;
};
std::vector<TarMember> readTar(std::span<const std::byte> bytes);

struct ZipEntry
{
    QString name;
    std::span<const std::byte> data;
};
// Stored (uncompressed) entries only, zip64 where the sizes need it.
std::vector<ZipEntry> readStoredZip(std::span<const std::byte> bytes);

// The JSON form of a YAML document (a mapping at its top).
QJsonObject yamlToJson(const QByteArray &text);

// A PyTorch zip checkpoint's tensors.
std::vector<NemoTensor> readCheckpoint(std::span<const std::byte> zip);
} // namespace nemo

} // namespace velmora
