#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace velmora {

// A sentence-embedding model for a language. Linux has no system model: English is served by the
// downloaded sentence-transformers model once it is installed (defined with it, in the text
// embedding library); until then, and for any other language, `forLanguage` gives none and
// callers take their word-matching fallback.
class SentenceEmbedding
{
public:
    virtual ~SentenceEmbedding() = default;

    // The text's vector, or none. Not safe for concurrent use: callers serialise requests.
    virtual std::optional<std::vector<double>> vector(const QString &text) = 0;
    // Each text's vector, or none, in order. The downloaded model embeds them together, faster
    // than one by one.
    virtual std::vector<std::optional<std::vector<double>>> vectors(const QStringList &texts);

    // The model for a language code ("en"), or none when the system has none.
    static std::unique_ptr<SentenceEmbedding> forLanguage(const QString &language);
    // The model in a folder of the sentence-transformers layout, or none (logged) when it can't
    // be read.
    static std::unique_ptr<SentenceEmbedding> open(const QString &folder);
};

} // namespace velmora
