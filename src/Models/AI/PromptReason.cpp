/*
 * Finds amounts, dates, deadlines and percentages in a text and picks the one that starts last.
 * Each kind supplies a pattern and a phrase function to hooks, which runs matches and pairs every
 * phrase with the offset of its match. strongestHook joins the four lists and compares only those
 * offsets.
 */
#include "PromptReason.h"

#include "Platform/Text/UnicodeText.h"

#include <QHash>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace velmora::PromptReason {

namespace {

// The phrase function shapes only the wording; the position stays the start of the raw match.
template<typename Phrase>
QList<Hook> hooks(const QString &pattern, const QString &text, bool caseInsensitive, Phrase phrase)
{
    QList<Hook> result;
    for (const Match &match : matches(pattern, text, caseInsensitive))
        result.append({ phrase(match.text), match.at });
    return result;
}

// Relative phrases end in lower case and names get a capital: "Next Week" becomes "next week",
// "FRIDAY" becomes "Friday".
QString datePhrase(const QString &match)
{
    // Must list every relative phrase the pattern in dateHooks can match, with and without "the";
    // one left out would be capitalised like a name.
    static const QSet<QString> relative
        = { u"tomorrow"_s, u"tonight"_s, u"next week"_s, u"this week"_s, u"end of week"_s, u"end of the week"_s,
              u"end of month"_s, u"end of the month"_s, u"end of quarter"_s, u"end of the quarter"_s };
    const QString lowered = text::lowercased(match);
    if (relative.contains(lowered) || lowered.isEmpty())
        return lowered;
    // Day and month names are ASCII: one letter, then the rest.
    return lowered.left(1).toUpper() + lowered.mid(1);
}

} // namespace

const QSet<QString> &actOnSubstance()
{
    static const QSet<QString> ids = { u"logdecision"_s, u"risks"_s, u"unresolved"_s, u"factcheck"_s, u"summary"_s,
        u"tasks"_s, u"commitments"_s, u"agenda"_s, u"whattoask"_s, u"dispute"_s };
    return ids;
}

QList<Match> matches(const QString &pattern, const QString &text, bool caseInsensitive)
{
    // The patterns are few and fixed: compiling one anew for every scan cost more than the scan.
    thread_local QHash<std::pair<QString, bool>, QRegularExpression> compiled;
    // The flag is part of the key because the same pattern compiles differently with it. Each
    // thread has its own cache, so no lock is needed, but entries are never removed: patterns
    // built from varying text would make it grow.
    auto found = compiled.constFind({ pattern, caseInsensitive });
    if (found == compiled.cend()) {
        QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
        if (caseInsensitive)
            options |= QRegularExpression::CaseInsensitiveOption;
        found = compiled.insert({ pattern, caseInsensitive }, QRegularExpression(pattern, options));
    }
    const QRegularExpression &expression = *found;
    if (!expression.isValid())
        return {};
    QList<Match> result;
    for (auto it = expression.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        result.append({ match.captured(0), match.capturedStart(0) });
    }
    return result;
}

QList<Hook> moneyHooks(const QString &text)
{
    // The optional space before the suffix is matched even when no suffix follows, so "$20 today"
    // yields "$20 " and needs the trim.
    return hooks(u"\\$[0-9][0-9,\\.]*\\s?[kmbKMB]?"_s, text, false, text::trimmedSpacesAndTabs);
}

QList<Hook> dateHooks(const QString &text)
{
    return hooks(u"\\b(Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday|January|February|March|April|May|"
                 u"June|July|August|September|October|November|December|tomorrow|tonight|next week|this week|"
                 u"end of (the )?week|end of (the )?month|end of (the )?quarter)\\b"_s,
        text, true, datePhrase);
}

QList<Hook> deadlineHooks(const QString &text)
{
    // The matched words are dropped: "overdue" and "due by" both read "a deadline".
    return hooks(
        u"\\b(deadline|due date|due by|overdue)\\b"_s, text, true, [](const QString &) { return u"a deadline"_s; });
}

QList<Hook> percentHooks(const QString &text)
{
    return hooks(u"\\b[0-9][0-9\\.]*\\s?(percent|%)"_s, text, true, text::trimmedSpacesAndTabs);
}

std::optional<Hook> strongestHook(const QString &text)
{
    // The order of this sum decides ties. In "$5k by Friday" the amount starts at 0 and the day at
    // 7, so "Friday" wins.
    const QList<Hook> all = moneyHooks(text) + dateHooks(text) + deadlineHooks(text) + percentHooks(text);
    std::optional<Hook> best;
    for (const Hook &hook : all) {
        // Strictly greater: on a tie the kind listed first keeps its place.
        if (!best || hook.position > best->position)
            best = hook;
    }
    return best;
}

} // namespace velmora::PromptReason
