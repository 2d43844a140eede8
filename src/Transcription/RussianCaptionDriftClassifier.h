#pragma once

#include "Transcription/TranscriptNumerals.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

// Whether a caption recognised as Russian drifted into English function words, and whether a
// second engine's text for the same audio may replace it. Pure.
namespace RussianCaptionDriftClassifier {

struct Assessment
{
    bool isLikelyDrift = false;
    CodeSwitchMetrics::ScriptProfile profile;
};

Assessment assess(const QString &text, const QString &language);
// The cleaned candidate when it is Russian, keeps the line's content words in order, adds few
// words and keeps every protected term; none otherwise.
std::optional<QString> preferredRecovery(
    const QString &original, const QString &candidate, const QString &language, const QStringList &protectedTerms);

} // namespace RussianCaptionDriftClassifier

} // namespace velmora
