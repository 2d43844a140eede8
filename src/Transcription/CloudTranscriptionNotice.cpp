/*
 * Decides from a notice's opening words whether it is stale, so a reworded notice needs its new
 * opening in the list too.
 */
#include "Transcription/CloudTranscriptionNotice.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::CloudTranscriptionNotice {

const QStringList &prefixes()
{
    // Built on the first call and kept, so the returned reference stays valid.
    static const QStringList list { u"Deepgram: "_s, u"Deepgram microphone: "_s,
        u"Cloud transcription is still connecting"_s };
    return list;
}

bool shouldClear(const std::optional<QString> &notice, TranscriptionEngine switchedTo)
{
    if (switchedTo == TranscriptionEngine::deepgram || !notice)
        return false;
    return std::any_of(prefixes().begin(), prefixes().end(),
        [&](const QString &prefix) { return notice->startsWith(prefix, Qt::CaseSensitive); });
}

} // namespace velmora::CloudTranscriptionNotice
