#include "Platform/LanguageRecognizer.h"

#include <cstdio> // the detector's header uses FILE without including it
#include <public/compact_lang_det.h>

namespace velmora::LanguageRecognizer {

std::optional<Hypothesis> dominantLanguage(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    if (utf8.isEmpty())
        return std::nullopt;
    CLD2::Language languages[3];
    int percents[3] = { 0, 0, 0 };
    int textBytes = 0;
    bool reliable = false;
    const CLD2::Language dominant = CLD2::DetectLanguageSummary(utf8.constData(),
        int(std::min<qsizetype>(utf8.size(), 1 << 20)), true, languages, percents, &textBytes, &reliable);
    if (dominant == CLD2::UNKNOWN_LANGUAGE)
        return std::nullopt;
    // The dominant language's share among the three best hypotheses; 0 when it is not one.
    double confidence = 0;
    for (int index = 0; index < 3; ++index) {
        if (languages[index] == dominant) {
            confidence = std::clamp(percents[index] / 100.0, 0.0, 1.0);
            break;
        }
    }
    // With nothing it could score the detector still names its default language, at 0 %.
    if (confidence <= 0 || textBytes <= 0)
        return std::nullopt;
    return Hypothesis { QString::fromLatin1(CLD2::LanguageCode(dominant)), confidence };
}

} // namespace velmora::LanguageRecognizer
