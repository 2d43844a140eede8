#pragma once

#include "DudodidIDE/GraniteDiagnostics.h"
#include "DudodidIDE/PunctuationModel.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace velmora {

class GraniteCancellationToken;
class GraniteTokenizer;

// What model stands behind a formatter.
struct GraniteTranscriptFormatterInfo
{
    QString architecture;
    QString precision;
    std::optional<int> quantizationBits;

    QJsonObject toJson() const;
    // None when a required key is missing or a value has the wrong type; a null
    // "quantizationBits" counts as absent.
    static std::optional<GraniteTranscriptFormatterInfo> fromJson(const QJsonObject &object);

    friend bool operator==(const GraniteTranscriptFormatterInfo &, const GraniteTranscriptFormatterInfo &) = default;
};

struct PunctuationFormattingResult
{
    QString text; // the sentences joined with single spaces
    QStringList sentences;
    QList<std::pair<int, int>> sentenceWordRanges; // per sentence [first word, end word) of text's words

    // Without ranges, they are counted from the sentences' words.
    static PunctuationFormattingResult make(QString text, QStringList sentences,
        std::optional<QList<std::pair<int, int>>> sentenceWordRanges = std::nullopt);

    friend bool operator==(const PunctuationFormattingResult &, const PunctuationFormattingResult &) = default;
};

// Restores punctuation, casing and sentence breaks of raw recognised text. Calls block; an owner
// runs them one at a time.
class GraniteTranscriptFormatter
{
public:
    // Called on the thread that runs `format`.
    using ProgressHandler = std::function<void(const GraniteOperationProgress &)>;

    virtual ~GraniteTranscriptFormatter();
    virtual GraniteTranscriptFormatterInfo formatterInfo() const = 0;
    // Throws GraniteOperationError (cancelled) or GraniteRecognizerError; the formatter stays usable.
    virtual PunctuationFormattingResult format(
        const QString &text, const GraniteCancellationToken *cancellationToken, const ProgressHandler &progressHandler)
        = 0;
};

// The punctuation model's formatter: windows of the model's length over the lower-cased text's
// tokens, their labels merged into one stream, the text rebuilt token by token and mapped back
// onto the original words.
class PunctuationFormatter final : public GraniteTranscriptFormatter
{
public:
    static constexpr int defaultOverlap = 16;

    // Loads and checks the model folder and its tokenizer and touches every weight, so the first
    // format reads no checkpoint. The products run on `threads` threads, 0 for one a hardware
    // thread. Throws GraniteRecognizerError or GraniteOperationError.
    explicit PunctuationFormatter(const QString &modelFolder, int threads = 0);
    // The same from a model source as PunctuationModelLoader::load(source, ...) resolves it,
    // downloading a named model that is not complete in the storage.
    PunctuationFormatter(const QString &modelSource, const GraniteModelStorage &storage,
        const std::optional<QString> &hfToken, const PunctuationModelLoader::DownloadProgressHandler &progressHandler,
        const GraniteCancellationToken *cancellationToken);
    PunctuationFormatter(const QString &modelSource, const GraniteModelStorage &storage,
        const std::optional<QString> &hfToken, const PunctuationModelLoader::DownloadProgressHandler &progressHandler,
        const GraniteCancellationToken *cancellationToken, const GraniteHubConnection &hub, int threads = 0);
    ~PunctuationFormatter() override;

    const PunctuationModelArtifact &artifact() const { return m_artifact; }
    GraniteTranscriptFormatterInfo formatterInfo() const override;
    PunctuationFormattingResult format(const QString &text, const GraniteCancellationToken *cancellationToken,
        const ProgressHandler &progressHandler) override;
    PunctuationFormattingResult format(const QString &text, int overlap,
        const GraniteCancellationToken *cancellationToken, const ProgressHandler &progressHandler) const;
    // Without a token or a handler; an overlap outside 0 ..< maxLength - 2 still throws
    // GraniteRecognizerError::unsupportedConfiguration for a text with tokens.
    PunctuationFormattingResult format(const QString &text, int overlap) const;

    // The pieces each window keeps, in order: every text token once (begin and end ids dropped).
    static PunctuationPredictions merged(const QList<PunctuationPredictions> &windows, int overlap);
    // The sentences the merged labels spell, with `tokenText` giving each id's piece.
    static QStringList rebuiltSentences(
        const PunctuationPredictions &merged, const std::function<std::optional<QString>(int)> &tokenText);
    // The formatted sentences on the original words; the model's output is dropped when the word
    // counts differ.
    static PunctuationFormattingResult preservingOriginalWords(
        const QString &originalText, const QStringList &formattedSentences);
    static QString preserveOriginalWord(const QString &original, const QString &formatted);

private:
    PunctuationFormatter(PunctuationModelArtifact artifact, int threads);

    PunctuationModelArtifact m_artifact;
    std::unique_ptr<GraniteTokenizer> m_tokenizer;
    std::unique_ptr<PunctuationNetwork> m_network;
    std::unique_ptr<compute::ComputeThreadPool> m_pool; // the network's products
};

// Builds the engine's formatter: each call a new PunctuationFormatter from the model source.
namespace GraniteTranscriptFormatterFactory {

std::unique_ptr<GraniteTranscriptFormatter> load(const QString &modelSource, const GraniteModelStorage &storage,
    const std::optional<QString> &hfToken, const PunctuationModelLoader::DownloadProgressHandler &progressHandler,
    const GraniteCancellationToken *cancellationToken);
std::unique_ptr<GraniteTranscriptFormatter> load(const QString &modelSource, const GraniteModelStorage &storage,
    const std::optional<QString> &hfToken, const PunctuationModelLoader::DownloadProgressHandler &progressHandler,
    const GraniteCancellationToken *cancellationToken, const GraniteHubConnection &hub);

} // namespace GraniteTranscriptFormatterFactory

} // namespace velmora
