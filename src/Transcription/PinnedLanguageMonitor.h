#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace velmora {

// Notices, from the writing system alone, that speech under a pinned transcription language is
// in another script: three judged lines in a row mostly in one other script latch a mismatch.
// A plain value: every observation returns an updated copy.
struct PinnedLanguageMonitor
{
    struct Script
    {
        enum Value { latin, cyrillic, devanagari, japanese };
        Value value;
        constexpr Script(Value v)
            : value(v)
        { }
        QString rawValue() const; // "latin", "cyrillic", "devanagari", "japanese"
        static std::optional<Script> fromRawValue(const QString &raw);
        static QList<Script> allCases();
        // The script of a Unicode scalar; none outside the four scripts' ranges.
        static std::optional<Script> of(char32_t scalar);
        friend bool operator==(Script, Script) = default;
    };

    struct Verdict
    {
        enum class Kind { mismatch, notApplicable, gathering, consistent };
        Kind kind = Kind::notApplicable;
        QString expected; // mismatch only
        std::optional<Script> detectedScript; // mismatch only
        static Verdict mismatch(QString expected, Script detectedScript)
        {
            return { Kind::mismatch, std::move(expected), detectedScript };
        }
        friend bool operator==(const Verdict &, const Verdict &) = default;
    };

    QString pinnedLanguage;
    std::optional<Script> pinnedScript;
    int wrongStreak = 0;
    std::optional<Script> streakScript;
    bool judgedAnySegment = false;
    std::optional<Verdict> latched;

    explicit PinnedLanguageMonitor(QString pinnedLanguage);
    PinnedLanguageMonitor observing(const QString &text) const;

    friend bool operator==(const PinnedLanguageMonitor &, const PinnedLanguageMonitor &) = default;
};

inline size_t qHash(PinnedLanguageMonitor::Script script, size_t seed = 0) noexcept
{
    return ::qHash(int(script.value), seed);
}

// Letters per script, for the monitor and the on-device engine's language memory.
using ScriptLetterCounts = QHash<PinnedLanguageMonitor::Script, int>;

} // namespace velmora
