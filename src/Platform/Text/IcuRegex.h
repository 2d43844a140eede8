#pragma once

#include <QList>
#include <QString>

#include <unicode/uversion.h>

#include <memory>
#include <optional>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

// Regular expressions with ICU's own syntax and semantics (Unicode-aware \w, \b, \s, look-behind,
// case-insensitive matching by case folding), over ICU's regex engine. A compiled expression is
// immutable and may be shared and used on any thread at the same time.
namespace velmora::text {

class IcuRegex final
{
public:
    struct Match
    {
        qsizetype start = 0; // UTF-16 offsets into the searched text
        qsizetype end = 0;
    };

    // None when the pattern does not compile.
    static std::optional<IcuRegex> compile(const QString &pattern, bool caseInsensitive = false);
    // `text` as a pattern that matches exactly it.
    static QString escaped(const QString &text);

    // Every non-overlapping match, left to right.
    QList<Match> matches(const QString &text) const;
    bool matchesWhole(const QString &text) const;
    // Whether the expression matches somewhere in `text`, giving up after `timeLimit` steps of
    // ICU's match engine (roughly milliseconds): none when it gave up, so an outside pattern that
    // backtracks without end cannot hold the caller.
    std::optional<bool> foundIn(const QString &text, int timeLimit) const;
    // Every match replaced by `replacement` taken literally ("$1" and "\" are not template syntax).
    QString replacingLiterally(const QString &text, const QString &replacement) const;

private:
    explicit IcuRegex(std::shared_ptr<const icu::RegexPattern> pattern);
    std::shared_ptr<const icu::RegexPattern> m_pattern;
};

} // namespace velmora::text
