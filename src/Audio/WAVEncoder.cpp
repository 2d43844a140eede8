/*
 * Builds the whole image in one buffer, header fields at fixed offsets first and samples after
 * them.
 */
#include "WAVEncoder.h"

#include <QtEndian>

#include <cstring>

namespace velmora::WAVEncoder {

namespace {
void put32(char *at, quint32 value)
{
    qToLittleEndian(value, at);
}
void put16(char *at, quint16 value)
{
    qToLittleEndian(value, at);
}
} // namespace

QByteArray encode(std::span<const qint16> samples, int sampleRate)
{
    // Two bytes a sample: 480 samples make 960 data bytes, a RIFF size of 996 and an image of 1004
    // bytes.
    const auto dataBytes = quint32(samples.size() * 2);
    // The buffer starts with arbitrary bytes, so the writes below must cover all 44 header bytes.
    QByteArray image(qsizetype(44 + dataBytes), Qt::Uninitialized);
    char *p = image.data();
    std::memcpy(p, "RIFF", 4);
    put32(p + 4, 36 + dataBytes);
    std::memcpy(p + 8, "WAVE", 4);
    std::memcpy(p + 12, "fmt ", 4);
    put32(p + 16, 16);
    put16(p + 20, 1);
    put16(p + 22, 1);
    put32(p + 24, quint32(sampleRate));
    put32(p + 28, quint32(sampleRate) * 2);
    put16(p + 32, 2);
    put16(p + 34, 16);
    std::memcpy(p + 36, "data", 4);
    put32(p + 40, dataBytes);
    if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
        // An empty span may hold a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!samples.empty())
            std::memcpy(p + 44, samples.data(), dataBytes);
    } else {
        for (size_t i = 0; i < samples.size(); ++i)
            qToLittleEndian(samples[i], p + 44 + 2 * i);
    }
    return image;
}

} // namespace velmora::WAVEncoder
