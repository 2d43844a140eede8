#pragma once

#include <QByteArray>

#include <span>

namespace velmora {

// The WAV image every engine receives: a 44-byte RIFF header (PCM, one channel, 16 bits) and the
// samples little-endian, no other chunk.
namespace WAVEncoder {

QByteArray encode(std::span<const qint16> samples, int sampleRate);

} // namespace WAVEncoder

} // namespace velmora
