/*
 * Puts the sentence encoder behind the SentenceEmbedding interface and decides whether there is a
 * model to run at all. A language request goes through forLanguage(), which checks the language
 * and the installed files, then through open(), which loads the encoder. An Error while opening
 * ends as a logged warning and a null pointer, and an empty result from the encoder ends as
 * nullopt, so a caller has to check both.
 */
#include "Platform/SentenceEmbedding.h"

#include "Platform/Async/Errors.h"
#include "Platform/TextEmbedding/SentenceEmbeddingModel.h"
#include "Platform/TextEmbedding/SentenceEncoder.h"

#include <QLoggingCategory>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

Q_LOGGING_CATEGORY(embeddingLog, "velmora.embedding")

// Two threads: embedding runs beside the live transcription, which keeps the other cores.
constexpr int encoderThreads = 2;

class EncoderEmbedding final : public SentenceEmbedding
{
public:
    explicit EncoderEmbedding(std::unique_ptr<SentenceEncoder> encoder)
        : m_encoder(std::move(encoder))
    { }
    std::optional<std::vector<double>> vector(const QString &text) override
    {
        const std::vector<float> made = m_encoder->embed(text);
        if (made.empty())
            return std::nullopt;
        return std::vector<double>(made.begin(), made.end());
    }
    // Hands all texts over in one call, so that the encoder can run several through its layers
    // together; entry i still belongs to text i.
    std::vector<std::optional<std::vector<double>>> vectors(const QStringList &texts) override
    {
        std::vector<std::optional<std::vector<double>>> vectors;
        vectors.reserve(size_t(texts.size()));
        for (const std::vector<float> &made : m_encoder->embedMany(texts))
            vectors.push_back(
                made.empty() ? std::nullopt : std::optional(std::vector<double>(made.begin(), made.end())));
        return vectors;
    }

private:
    std::unique_ptr<SentenceEncoder> m_encoder;
};

} // namespace

// Embeds one text at a time through vector(), for implementations that gain nothing from batches.
std::vector<std::optional<std::vector<double>>> SentenceEmbedding::vectors(const QStringList &texts)
{
    std::vector<std::optional<std::vector<double>>> vectors;
    vectors.reserve(size_t(texts.size()));
    for (const QString &text : texts)
        vectors.push_back(vector(text));
    return vectors;
}

std::unique_ptr<SentenceEmbedding> SentenceEmbedding::open(const QString &folder)
{
    try {
        return std::make_unique<EncoderEmbedding>(SentenceEncoder::open(folder, encoderThreads));
    } catch (const Error &error) {
        qCWarning(embeddingLog).noquote() << "the sentence embedding model can't be read:" << error.message();
        return nullptr;
    }
}

std::unique_ptr<SentenceEmbedding> SentenceEmbedding::forLanguage(const QString &language)
{
    // The match is exact: "en-US" gets null just as "de" does.
    if (language != u"en"_s)
        return nullptr;
    const QString root = SentenceEmbeddingModel::defaultRoot();
    if (!SentenceEmbeddingModel::isInstalled(root))
        return nullptr;
    return open(SentenceEmbeddingModel::folder(root));
}

} // namespace velmora
