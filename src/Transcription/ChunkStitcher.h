#pragma once

#include <QString>

namespace velmora {

// Removes from a chunk's text the words that repeat the end of the previous chunk of the same
// track (chunks overlap by design).
namespace ChunkStitcher {
// Whether the two chunks are known to share audio. Only then is a single word that ends the
// previous text and opens the next taken for the overlap: from text alone it looks the same as a
// word said again after a pause.
enum class Seam { mayShareAudio, sharesAudio };
QString stitch(const QString &previous, const QString &next, Seam seam = Seam::mayShareAudio);
} // namespace ChunkStitcher

} // namespace velmora
