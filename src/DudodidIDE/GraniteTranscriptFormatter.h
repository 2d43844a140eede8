#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

namespace velmora {

class GraniteCancellationToken;

struct PunctuationFormattingResult
{
    QString text; // punctuated and true-cased
    QStringList sentences;
    QList<std::pair<int, int>> sentenceWordRanges; // first word, word count
};

// Restores punctuation and casing of raw recognised text (the punctuation model). Calls block;
// an owner runs them one at a time.
class GraniteTranscriptFormatter
{
public:
    using ProgressHandler = std::function<void(double fractionCompleted)>;

    virtual ~GraniteTranscriptFormatter();
    // Throws GraniteEngineError.
    virtual PunctuationFormattingResult format(
        const QString &text, const GraniteCancellationToken *cancellationToken, const ProgressHandler &progressHandler)
        = 0;
};

namespace PunctuationModelLoader {
// The hub repository of the default punctuation model.
QString defaultModelID(); // "brindove/punctuation-fullstop-truecase-english-mlx-q8"
} // namespace PunctuationModelLoader

} // namespace velmora
