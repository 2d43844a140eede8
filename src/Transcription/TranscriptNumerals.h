#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

namespace velmora {

// How a text mixes Latin and Cyrillic words, and how many English function words it holds.
namespace CodeSwitchMetrics {
struct ScriptProfile
{
    int tokenCount = 0;
    int functionWordCount = 0;
    int distinctFunctionWordCount = 0;
    int latinOnlyCount = 0;
    int cyrillicOnlyCount = 0;

    bool operator==(const ScriptProfile &) const = default;
};
const QSet<QString> &englishFunctionWords();
ScriptProfile scriptProfile(const QString &text);
} // namespace CodeSwitchMetrics

// The numbers a line mentions, each as a digit string, whether written in digits or as an English
// or Russian number word; lines that mention different numbers are never repeats of each other.
namespace TranscriptNumerals {
// Word form ("ё" written "е") → digit string.
const QHash<QString, QString> &table();
// `tokens` are lower-case word tokens. Each word adds its own value; numbers are not composed.
QSet<QString> content(const QStringList &tokens);
} // namespace TranscriptNumerals

} // namespace velmora
