#pragma once

#include <QString>

#include <optional>

namespace velmora {

// The platform's text language recognizer (Compact Language Detector 2 here): the dominant
// language of a text with its share among the three best hypotheses.
namespace LanguageRecognizer {

struct Hypothesis
{
    QString language; // ISO 639-1 code where one exists ("en", "ru", "zh-Hant")
    double confidence = 0; // 0 ... 1
    friend bool operator==(const Hypothesis &, const Hypothesis &) = default;
};

// Absent when no language could be told (empty text, no letters, unknown).
std::optional<Hypothesis> dominantLanguage(const QString &text);

} // namespace LanguageRecognizer

} // namespace velmora
