#include "Platform/Sha256.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace velmora {

namespace {

// The initial hash value of FIPS 180-4, 5.3.3.
constexpr std::array<uint32_t, 8> initialState { 0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c,
    0x1f83d9ab, 0x5be0cd19 };

bool detectExtensions()
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned a, b, c, d;
    // SSSE3 and SSE4.1 for the byte shuffles and blends around the SHA instructions.
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSSE3) || !(c & bit_SSE4_1))
        return false;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_SHA);
#else
    return false;
#endif
}

} // namespace

Sha256::Sha256()
    : Sha256(Path::extensions)
{ }

Sha256::Sha256(Path path)
{
    if (path == Path::portable || !hasExtensions())
        m_portable.emplace(QCryptographicHash::Sha256);
    else
        m_state = initialState;
}

bool Sha256::hasExtensions()
{
    static const bool has = detectExtensions();
    return has;
}

void Sha256::addData(QByteArrayView data)
{
    if (m_portable) {
        m_portable->addData(data);
        return;
    }
    // An empty view may carry no pointer at all, which memcpy may not be given.
    if (data.isEmpty())
        return;
    auto bytes = reinterpret_cast<const unsigned char *>(data.data());
    size_t size = size_t(data.size());
    m_totalBytes += size;
    if (m_pendingBytes > 0) {
        const size_t taken = std::min(size, m_pending.size() - m_pendingBytes);
        std::memcpy(m_pending.data() + m_pendingBytes, bytes, taken);
        m_pendingBytes += taken;
        bytes += taken;
        size -= taken;
        if (m_pendingBytes < m_pending.size())
            return;
        sha256::compressWithExtensions(m_state.data(), m_pending.data(), 1);
        m_pendingBytes = 0;
    }
    if (const size_t blocks = size / 64) {
        sha256::compressWithExtensions(m_state.data(), bytes, blocks);
        bytes += blocks * 64;
        size -= blocks * 64;
    }
    std::memcpy(m_pending.data(), bytes, size);
    m_pendingBytes = size;
}

QByteArray Sha256::result()
{
    if (m_portable)
        return m_portable->result();
    // FIPS 180-4, 5.1.1: a one bit, zeros to 56 bytes past a block boundary, the length in bits.
    const uint64_t bits = m_totalBytes * 8;
    std::array<unsigned char, 72> tail {};
    tail[0] = 0x80;
    const size_t zeros = (m_pendingBytes < 56 ? 56 : 120) - m_pendingBytes;
    for (int i = 0; i < 8; ++i)
        tail[zeros + size_t(i)] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    addData(QByteArrayView(reinterpret_cast<const char *>(tail.data()), qsizetype(zeros + 8)));
    QByteArray digest(32, Qt::Uninitialized);
    for (size_t i = 0; i < 8; ++i)
        for (size_t j = 0; j < 4; ++j)
            digest[qsizetype(i * 4 + j)] = static_cast<char>(m_state[i] >> (24 - 8 * j));
    return digest;
}

} // namespace velmora
