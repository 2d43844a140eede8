/*
 * Sorts penned questions into ready, settled and held by looking at what the transcript gained
 * since each was penned. resolve works out that gain per entry and hands the matching tail to the
 * first judge, which reduces the title and the lines to word sets for the second. Settling is
 * tested before distance, so a question that has been covered is never released.
 */
#include "Models/AI/BlindSpotSettling.h"

#include "Models/AI/ReflectionCritics.h"
#include "Models/AI/SuggestionNovelty.h"
#include "Platform/Text/UnicodeText.h"

#include <QSet>

#include <algorithm>

namespace velmora {

BlindSpotSettling::Verdict BlindSpotSettling::judge(
    const Suggestion &card, const QString &tail, qsizetype tailCharacters)
{
    if (tailCharacters <= 0)
        return Verdict::held;
    QList<QSet<QString>> lines;
    for (const QString &line : SuggestionNovelty::comparableLines(tail))
        lines.append(ReflectionCritics::significantWords(line));
    return judge(ReflectionCritics::significantWords(card.title), lines, tailCharacters);
}

BlindSpotSettling::Verdict BlindSpotSettling::judge(
    const QSet<QString> &title, const QList<QSet<QString>> &tailLines, qsizetype tailCharacters)
{
    if (tailCharacters <= 0)
        return Verdict::held;
    // A title without significant words would divide by zero below; such a card can only wait for
    // the distance.
    if (!title.isEmpty()) {
        for (const QSet<QString> &said : tailLines) {
            if (said.isEmpty())
                continue;
            const qsizetype shared
                = std::count_if(title.cbegin(), title.cend(), [&](const QString &word) { return said.contains(word); });
            // Each line is measured alone, so words spread over two lines do not add up. For a
            // title of nine words, five shared ones settle it (0.556) and four do not (0.444).
            if (double(shared) / double(title.size()) >= settlingOverlap)
                return Verdict::settled;
        }
    }
    return tailCharacters >= releaseDistance ? Verdict::ready : Verdict::held;
}

BlindSpotSettling::Resolution BlindSpotSettling::resolve(const QList<Pending> &pen, const QString &transcript)
{
    Resolution resolution;
    const qsizetype count = text::characterCount(transcript);
    for (const Pending &entry : pen) {
        // With an offset of 1000 and 1450 characters now, 450 were added, just enough for release.
        // A transcript that has shrunk gives a negative number, and the entry stays held.
        const qsizetype added = count - entry.transcriptOffset;
        const Verdict verdict
            = added > 0 ? judge(entry.suggestion, text::suffixCharacters(transcript, added), added) : Verdict::held;
        switch (verdict) {
        case Verdict::ready:
            resolution.ready.append(entry.suggestion);
            break;
        case Verdict::settled:
            resolution.settled.append(entry.suggestion);
            break;
        case Verdict::held:
            // The whole entry is kept, offset included, so the next call measures from the same
            // starting point.
            resolution.held.append(entry);
            break;
        }
    }
    return resolution;
}

} // namespace velmora
