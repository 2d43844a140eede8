#include "Transcription/RussianAudioRoutingPolicy.h"

#include "Platform/Text/UnicodeText.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora {

RussianAudioRoutingPolicy::RussianAudioRoutingPolicy(const QString &languageSetting)
{
    const QStringList pieces = text::lowercased(text::trimmed(languageSetting)).split(u'-', Qt::SkipEmptyParts);
    language = pieces.isEmpty() ? u"multi"_s : pieces.first();
}

bool RussianAudioRoutingPolicy::useRussian(const std::optional<QString> &observed, double confidence)
{
    if (language == u"ru"_s)
        return true;
    if (language != u"multi"_s && language != u"auto"_s)
        return false;
    if (!observed || !std::isfinite(confidence) || confidence < 0.85 || confidence > 1) {
        russianStreak = 0;
        return false;
    }
    const QStringList pieces = text::lowercased(*observed).split(u'-', Qt::SkipEmptyParts);
    if (pieces.isEmpty() || pieces.first() != u"ru"_s) {
        russianStreak = 0;
        return false;
    }
    const int next = russianStreak + 1;
    russianStreak = std::min(next, 2);
    return next > 1;
}

} // namespace velmora
