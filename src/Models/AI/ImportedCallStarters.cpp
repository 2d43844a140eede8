/*
 * Ranks quick prompts for a transcript by counting the lines that hold marker phrases. starters()
 * makes one signals() pass over the text, asks evidence() for a reason and a weight per candidate,
 * adds the candidate's base weight and returns the best few. A candidate is offered only if the
 * QuickPrompts catalogue has its id and evidence() gives it a reason. Markers are plain substrings
 * tested against lower-cased lines, so a new marker must be lower case too.
 */
#include "ImportedCallStarters.h"

#include "Models/QuickPrompt.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::ImportedCallStarters {

namespace {

constexpr qsizetype minimumTranscriptCharacters = 400;

bool containsMarker(const QString &lowered, const QStringList &markers)
{
    return std::any_of(markers.begin(), markers.end(), [&](const QString &marker) { return lowered.contains(marker); });
}

// Works on UTF-32 so that digits outside the Basic Multilingual Plane, which UTF-16 splits into
// surrogate pairs, are classified whole. Decimal digits of other scripts count as well as 0 to 9.
bool containsDigit(const QString &line)
{
    const std::u32string scalars = line.toStdU32String();
    return std::any_of(
        scalars.begin(), scalars.end(), [](char32_t c) { return QChar::category(c) == QChar::Number_DecimalDigit; });
}

// "n singular" or "n plural", then the tail.
QString counted(int n, const QString &singular, const QString &plural, const QString &tail)
{
    return QString::number(n) + u' ' + (n == 1 ? singular : plural) + tail;
}

} // namespace

const QList<Candidate> &candidates()
{
    // The order matters on equal scores, because starters() sorts stably: dispute and factcheck
    // share a base weight of 0.5, so dispute comes first in a tie. Each id must be spelled as in
    // evidence() and in the catalogue, or the candidate drops out.
    static const QList<Candidate> list = {
        { u"summary"_s, 3.0 },
        { u"tasks"_s, 2.5 },
        { u"unresolved"_s, 2.0 },
        { u"logdecision"_s, 1.5 },
        { u"risks"_s, 1.0 },
        { u"dispute"_s, 0.5 },
        { u"factcheck"_s, 0.5 },
        { u"advice"_s, 0.25 },
        { u"brainstorm"_s, 0 },
    };
    return list;
}

const QStringList &commitmentMarkers()
{
    // The trailing space in "i will " keeps it from matching "i willingly". It also means that a
    // line ending in "i will" does not match that marker, since lines are trimmed first.
    static const QStringList list
        = { u"i'll "_s, u"i will "_s, u"we'll "_s, u"we will "_s, u"let me "_s, u"i can take"_s, u"i'm going to"_s,
              u"action item"_s, u"by friday"_s, u"by monday"_s, u"я сделаю"_s, u"я возьму"_s, u"мы сделаем"_s,
              u"давай я"_s, u"беру на себя"_s, u"к пятнице"_s, u"к понедельнику"_s, u"сделаю"_s };
    return list;
}

const QStringList &decisionMarkers()
{
    static const QStringList list
        = { u"we decided"_s, u"we agreed"_s, u"let's go with"_s, u"settled on"_s, u"the decision is"_s, u"approved"_s,
              u"мы решили"_s, u"договорились"_s, u"принято решение"_s, u"остановимся на"_s, u"согласовали"_s };
    return list;
}

const QStringList &disagreementMarkers()
{
    static const QStringList list
        = { u"i disagree"_s, u"i don't think"_s, u"that's wrong"_s, u"not convinced"_s, u"pushback"_s, u"i'd argue"_s,
              u"actually no"_s, u"не согласен"_s, u"не согласна"_s, u"я против"_s, u"это не так"_s, u"спорно"_s };
    return list;
}

const QStringList &riskMarkers()
{
    // Matching is by substring, so "risk" also finds "risks" and "risky", and "slip" finds
    // "slipped".
    static const QStringList list = { u"risk"_s, u"blocker"_s, u"blocked"_s, u"concern"_s, u"worried"_s, u"security"_s,
        u"compliance"_s, u"deadline"_s, u"slip"_s, u"риск"_s, u"блокер"_s, u"заблокирован"_s, u"опасение"_s,
        u"беспокоит"_s, u"дедлайн"_s };
    return list;
}

const QStringList &figureMarkers()
{
    static const QStringList list = { u"%"_s, u"$"_s, u"€"_s, u"₽"_s, u"percent"_s, u"процент"_s, u"million"_s,
        u"миллион"_s, u"thousand"_s, u"тысяч"_s, u"days"_s, u"дней"_s };
    return list;
}

Signals signals(const QString &transcript)
{
    Signals counts;
    for (const QString &piece : text::splitLines(transcript)) {
        const QString line = text::trimmedSpacesAndTabs(piece);
        if (line.isEmpty())
            continue;
        ++counts.lineCount;
        const QString lowered = text::lowercased(line);
        // Also accepts the full-width question mark used in Chinese and Japanese text.
        if (line.contains(u'?') || line.contains(u'？'))
            ++counts.questionLines;
        if (containsMarker(lowered, commitmentMarkers()))
            ++counts.commitmentLines;
        if (containsMarker(lowered, decisionMarkers()))
            ++counts.decisionLines;
        if (containsMarker(lowered, disagreementMarkers()))
            ++counts.disagreementLines;
        if (containsMarker(lowered, riskMarkers()))
            ++counts.riskLines;
        // A unit word alone is not a figure: "50 percent" counts, "a few percent" does not.
        if (containsDigit(line) && containsMarker(lowered, figureMarkers()))
            ++counts.figureLines;
    }
    return counts;
}

// The weight grows with the count up to the rule's cap, while the reason states the full count:
// ten commitment lines give "10 promises made out loud" but a weight of 1.0 * 6 = 6. A count of
// zero or an unknown id gives no reason, which makes starters() drop the candidate.
Evidence evidence(const QString &promptID, const Signals &s)
{
    struct Rule
    {
        const char16_t *id;
        int Signals::*count;
        const char16_t *singular;
        const char16_t *plural;
        const char16_t *tail;
        double factor;
        int cap;
    };
    static const Rule rules[] = {
        { u"tasks", &Signals::commitmentLines, u"promise", u"promises", u" made out loud", 1.0, 6 },
        { u"unresolved", &Signals::questionLines, u"question", u"questions", u" asked in the call", 0.8, 6 },
        { u"logdecision", &Signals::decisionLines, u"decision", u"decisions", u" sounded settled", 1.2, 5 },
        { u"risks", &Signals::riskLines, u"risk or blocker", u"risks and blockers", u" raised", 1.0, 5 },
        { u"dispute", &Signals::disagreementLines, u"moment", u"moments", u" of disagreement", 1.5, 4 },
        { u"factcheck", &Signals::figureLines, u"figure", u"figures", u" stated as fact", 1.2, 4 },
    };
    if (promptID == u"summary"_s)
        return { QString::number(s.lineCount) + u" lines you have not read"_s, 1.0 };
    // These two need no count. Their totals, 0.35 for advice and 0.1 for brainstorm, stay below
    // any counted rule with a single hit (the lowest is factcheck, 0.5 + 1.2 = 1.7), so they only
    // fill places left over.
    if (promptID == u"advice"_s || promptID == u"brainstorm"_s)
        return { u"worth a second read"_s, 0.1 };
    for (const Rule &rule : rules) {
        if (promptID != QStringView(rule.id))
            continue;
        // The row holds a pointer to a Signals member, so a rule over an existing counter needs
        // just a new table row.
        const int n = s.*rule.count;
        if (n < 1)
            return {};
        return { counted(n, QString::fromUtf16(rule.singular), QString::fromUtf16(rule.plural),
                     QString::fromUtf16(rule.tail)),
            rule.factor * std::min(n, rule.cap) };
    }
    return {};
}

QList<Starter> starters(const QString &transcript, bool hasDialog, int limit)
{
    if (hasDialog || limit <= 0 || text::characterCount(transcript) < minimumTranscriptCharacters)
        return {};
    const Signals counts = signals(transcript);
    struct Scored
    {
        Starter starter;
        double score;
    };
    QList<Scored> scored;
    const QList<QuickPrompt> &catalog = QuickPrompts::all();
    for (const Candidate &candidate : candidates()) {
        const auto prompt = std::find_if(
            catalog.begin(), catalog.end(), [&](const QuickPrompt &p) { return p.id == candidate.promptID; });
        if (prompt == catalog.end())
            continue;
        const Evidence found = evidence(candidate.promptID, counts);
        if (!found.reason)
            continue;
        // Three commitment lines put tasks at 2.5 + 3.0 = 5.5, ahead of summary, which stays at
        // 3.0 + 1.0 = 4.0.
        scored.append({ { candidate.promptID, prompt->title, *found.reason }, candidate.baseWeight + found.weight });
    }
    std::stable_sort(scored.begin(), scored.end(), [](const Scored &a, const Scored &b) { return a.score > b.score; });
    QList<Starter> result;
    for (qsizetype i = 0; i < scored.size() && i < limit; ++i)
        result.append(scored.at(i).starter);
    return result;
}

} // namespace velmora::ImportedCallStarters
