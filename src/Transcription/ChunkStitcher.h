#pragma once

#include <QString>

#include <optional>

namespace velmora {

// Removes from a chunk's text the words that repeat the end of the previous chunk of the same
// track (chunks overlap by design).
namespace ChunkStitcher {
// Whether the two chunks are known to share audio. Only then is a single word that ends the
// previous text and opens the next taken for the overlap: from text alone it looks the same as a
// word said again after a pause.
enum class Seam { mayShareAudio, sharesAudio };
QString stitch(const QString &previous, const QString &next, Seam seam = Seam::mayShareAudio);

// The seam of two chunks that share audio, judged by what both heard: past the last word they
// agree on, the earlier chunk's words lay at its cut, the later one heard the same audio with
// speech on both sides. Where the later chunk carries on past them, its words win: the earlier
// text's last `retractedWords` words give way and `text` holds the later chunk's words over them.
// Otherwise (or without shared audio) as stitch(), with nothing retracted.
struct Seamed
{
    QString text;
    qsizetype retractedWords = 0;
    friend bool operator==(const Seamed &, const Seamed &) = default;
};
Seamed seamed(const QString &previous, const QString &next, Seam seam);
// A shown line without the words a seam retracted: `line` up to its last `count` words when they
// are the last `count` words of `previous` (the text they were retracted from); none when they
// are not, or nothing else would be left.
std::optional<QString> withoutRetractedWords(const QString &line, const QString &previous, qsizetype count);
} // namespace ChunkStitcher

} // namespace velmora
