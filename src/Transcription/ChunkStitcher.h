#pragma once

#include <QString>

namespace velmora {

// Removes from a chunk's text the words that repeat the end of the previous chunk of the same
// track (chunks overlap by design).
namespace ChunkStitcher {
QString stitch(const QString &previous, const QString &next);
} // namespace ChunkStitcher

} // namespace velmora
