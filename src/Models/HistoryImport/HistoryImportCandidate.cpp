/*
 * Derives what is shown of a candidate, its title and its speaker names, from the stored fields
 * without changing them.
 */
#include "HistoryImportCandidate.h"

#include "Platform/Text/UnicodeText.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

QString HistoryImportCandidate::displayTitle() const
{
    const QString trimmed = text::trimmed(title);
    return trimmed.isEmpty() ? u"Untitled meeting"_s : trimmed;
}

QStringList HistoryImportCandidate::speakers() const
{
    QStringList names;
    for (const FirefliesPastCalls::Utterance &utterance : transcript.utterances)
        if (utterance.speaker)
            names.append(*utterance.speaker);
    if (names.isEmpty())
        return participants;
    // By scalar values: UTF-16 order puts characters beyond the basic plane in the wrong place.
    const auto before = [](const QString &a, const QString &b) { return text::compareByScalars(a, b) < 0; };
    // Sorting must come first, as std::unique removes only neighbouring repeats. The participants
    // returned above are passed on as stored, neither sorted nor freed of repeats.
    std::sort(names.begin(), names.end(), before);
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

} // namespace velmora
