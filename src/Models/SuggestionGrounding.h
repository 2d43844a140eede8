#pragma once

#include <QString>

#include <optional>

namespace velmora {

// Whether a card's quoted evidence really occurs in the transcript, ignoring letter case,
// accents, punctuation and spacing. Short quotes (under 3 words or 12 characters) never count.
namespace SuggestionGrounding {

// A transcript normalised once, for checking many cards against the same text without
// normalising a long call again per card.
class PreparedTranscript final
{
public:
    explicit PreparedTranscript(const QString &transcript);

private:
    friend bool contains(const std::optional<QString> &evidence, const PreparedTranscript &transcript);
    QString m_normalized;
};

bool contains(const std::optional<QString> &evidence, const QString &transcript);
bool contains(const std::optional<QString> &evidence, const PreparedTranscript &transcript);

} // namespace SuggestionGrounding

} // namespace velmora
