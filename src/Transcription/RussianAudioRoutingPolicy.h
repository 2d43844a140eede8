#pragma once

#include <QString>

#include <optional>

namespace velmora {

// How the Russian engine routes one stream's chunks. Built from a language setting: `language`
// is the setting trimmed of white space and line breaks, lower-cased and cut at the first "-"
// (empty pieces skipped), "multi" when nothing is left.
struct RussianAudioRoutingPolicy
{
    explicit RussianAudioRoutingPolicy(const QString &languageSetting);

    // Whether this chunk goes to the native recognizer: always for "ru", never for another plain
    // language; for "multi" and "auto" from the second consecutive chunk detected as Russian with a
    // confidence in [0.85, 1].
    bool useRussian(const std::optional<QString> &observed, double confidence);

    QString language;
    int russianStreak = 0; // within 0...2
};

} // namespace velmora
