#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace velmora {

// The system's sentence-embedding model for a language. Linux has no such system model, so
// `forLanguage` gives none and callers take their word-matching fallback.
class SentenceEmbedding
{
public:
    virtual ~SentenceEmbedding() = default;

    // The text's vector, or none. Not safe for concurrent use: callers serialise requests.
    virtual std::optional<std::vector<double>> vector(const QString &text) = 0;

    // The model for a language code ("en"), or none when the system has none.
    static std::unique_ptr<SentenceEmbedding> forLanguage(const QString &language);
};

} // namespace velmora
