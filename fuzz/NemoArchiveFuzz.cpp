// The training-archive reader over any bytes: a tar, a checkpoint's zip directory, a pickled state
// dictionary, a YAML configuration or a whole archive. Every reader either refuses with a text or
// gives members and tensors that lie inside the bytes they were read from.
#include "FuzzSupport.h"

#include "Platform/Speech/NemoArchive.h"

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// The span borrows the array's memory, so the array must outlive it unchanged. Repeated calls on
// the same untouched array give the same address, which the comparisons in inside() depend on.
std::span<const std::byte> spanOf(const QByteArray &bytes)
{
    return { reinterpret_cast<const std::byte *>(bytes.constData()), size_t(bytes.size()) };
}

// An empty part passes wherever it points, as it covers no bytes. Ends are exclusive: in a whole
// of 512 bytes, a part at offset 500 may have 12 bytes but not 13.
bool inside(std::span<const std::byte> part, std::span<const std::byte> whole)
{
    return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

// The callers run this within their try blocks, so an Error thrown while a tensor's bytes or
// floats are read counts as a refusal and must carry a message too.
void checkTensors(const std::vector<NemoTensor> &tensors)
{
    for (const NemoTensor &tensor : tensors) {
        fuzz::require(tensor.shape.size() == tensor.strides.size(), "a tensor with as many strides as sizes");
        // Both sides are in bytes: a storage of 10 bytes has room for two elements of a four-byte
        // type, but not for three.
        fuzz::require(tensor.elementCount() * nemoDTypeSize(tensor.type) <= int64_t(tensor.storage.size()),
            "a tensor larger than its storage");
        // Declared out here because the returned span may refer to it and is still used on the
        // next line.
        std::vector<std::byte> scratch;
        const std::span<const std::byte> bytes = tensor.bytes(scratch);
        fuzz::require(int64_t(bytes.size()) == tensor.byteCount(), "a tensor's bytes not its size");
        if (nemoDTypeIsFloat(tensor.type))
            fuzz::require(tensor.floats().size() == size_t(tensor.elementCount()), "floats not one per element");
    }
}

void readTar(const QByteArray &bytes)
{
    try {
        for (const nemo::TarMember &member : nemo::readTar(spanOf(bytes)))
            fuzz::require(inside(member.data, spanOf(bytes)), "a member outside the tar");
    } catch (const Error &error) {
        // Only Error is an accepted refusal; an exception of another type leaves the reader
        // uncaught.
        fuzz::require(!error.message().isEmpty(), "a refusal without a reason");
    }
}

void readZip(const QByteArray &bytes)
{
    try {
        const std::vector<nemo::ZipEntry> entries = nemo::readStoredZip(spanOf(bytes));
        for (size_t i = 0; i < entries.size(); ++i) {
            fuzz::require(inside(entries[i].data, spanOf(bytes)), "an entry outside the zip");
            // Each entry is compared with those before it, so every pair is tested once.
            // Neighbours may touch: bytes 0 to 9 and 10 to 19 pass, while a second entry starting
            // at 9 fails.
            for (size_t j = 0; j < i; ++j) {
                const auto a = entries[i].data, b = entries[j].data;
                fuzz::require(
                    a.empty() || b.empty() || a.data() + a.size() <= b.data() || b.data() + b.size() <= a.data(),
                    "two entries share bytes");
            }
        }
    } catch (const Error &error) {
        fuzz::require(!error.message().isEmpty(), "a refusal without a reason");
    }
}

void readPickle(const QByteArray &bytes)
{
    // Two storages of 64 bytes, so that tensors can be built.
    static const QByteArray storage(64, '\x3f');
    // The keys begin with the same "w/" that is passed to the reader as prefix. The second storage
    // shows only the first 10 of the shared 64 bytes, so a tensor that fits the first can be too
    // large for the second.
    const std::map<QString, std::span<const std::byte>> files {
        { u"w/data/0"_s, spanOf(storage) },
        { u"w/data/1"_s, spanOf(storage).first(10) },
    };
    try {
        checkTensors(nemo::readStateDictionary(spanOf(bytes), files, u"w/"_s));
    } catch (const Error &error) {
        fuzz::require(!error.message().isEmpty(), "a refusal without a reason");
    }
}

void readYaml(const QByteArray &bytes)
{
    try {
        // The JSON itself is not examined; the check is that reading ends normally or with an
        // explained Error.
        nemo::yamlToJson(bytes);
    } catch (const Error &error) {
        fuzz::require(!error.message().isEmpty(), "a refusal without a reason");
    }
}

void readArchive(const QByteArray &bytes)
{
    try {
        // The name given here must open every refusal. The tensors are checked inside the same try
        // block, so errors raised while reading them have to name the archive as well.
        const NemoArchive archive(bytes, u"fuzzed.nemo"_s);
        checkTensors(archive.tensors());
    } catch (const Error &error) {
        fuzz::require(error.message().startsWith(u"fuzzed.nemo"_s), "a refusal that does not name the archive");
    }
}

} // namespace

VELMORA_FUZZ_TARGET(const uint8_t *data, size_t size)
{
    static const fuzz::Reader readers[] = { readTar, readZip, readPickle, readYaml, readArchive };
    return fuzz::pickReader(data, size, readers);
}
