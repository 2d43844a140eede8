#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCryptographicHash>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace velmora {

// SHA-256 over data given in pieces. Where the processor has the x86 SHA extensions the blocks go
// through them (several times faster than Qt's portable code, which large model files feel);
// elsewhere QCryptographicHash does the work.
class Sha256
{
public:
    enum class Path {
        portable, // QCryptographicHash
        extensions, // our block function on the SHA extensions
    };

    // The fastest path this processor runs.
    Sha256();
    // A given path; `extensions` on a processor without them falls back to `portable`.
    explicit Sha256(Path path);

    static bool hasExtensions();

    Path path() const { return m_portable ? Path::portable : Path::extensions; }
    void addData(QByteArrayView data);
    // The 32-byte digest; the object takes no more data afterwards.
    QByteArray result();

private:
    std::optional<QCryptographicHash> m_portable;
    std::array<uint32_t, 8> m_state {};
    std::array<unsigned char, 64> m_pending {};
    size_t m_pendingBytes = 0;
    uint64_t m_totalBytes = 0;
};

namespace sha256 {
// Runs `blocks` 64-byte blocks through the compression function on the SHA extensions. Only
// where Sha256::hasExtensions() holds.
void compressWithExtensions(uint32_t *state, const unsigned char *data, size_t blocks);
} // namespace sha256

} // namespace velmora
