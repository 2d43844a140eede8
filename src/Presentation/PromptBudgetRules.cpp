/*
 * Turns a token estimate into the texts, tints and rail geometry that the prompt budget views
 * draw. The functions keep no state, so the same estimate gives the same result each time. The
 * status text, its tint and the rail's mark tint all ask withinMark(), which keeps them in
 * agreement about when a prompt is over. The breakdown and the rail read the same character
 * counts, but the breakdown splits the sources into connected apps and the rest, while the rail
 * draws them as one part.
 */
#include "PromptBudgetRules.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::PromptBudget {

namespace {

QString label(qint64 count)
{
    return TokenEstimate::label(count);
}

// Clamped at zero, so a total below the mark has no excess rather than a negative one.
qint64 excess(qint64 totalTokens)
{
    return std::max<qint64>(totalTokens - TokenEstimate::markTokens, 0);
}

} // namespace

// The mark itself still counts as within; the first token above it turns the status to danger.
bool withinMark(qint64 totalTokens)
{
    return totalTokens <= TokenEstimate::markTokens;
}

QString totalText(TotalStyle style, qint64 totalTokens)
{
    switch (style) {
    case TotalStyle::full:
        return u"Current partial ~"_s + label(totalTokens) + u" input"_s;
    case TotalStyle::compact:
        return u"~"_s + label(totalTokens) + u" partial"_s;
    // Leaves the switch for the shared return below, which gives the bare number without any
    // wording.
    case TotalStyle::minimal:
        break;
    }
    return u"~"_s + label(totalTokens);
}

QString statusText(bool compact, qint64 totalTokens)
{
    // The "6k" in these texts is written out, not derived from TokenEstimate::markTokens, so a
    // change of the mark has to be made here too.
    if (withinMark(totalTokens))
        return compact ? u"· <6k now"_s : u"· partial <6k"_s;
    const QString over = label(excess(totalTokens));
    if (compact)
        return u"· +~"_s + over + u" >6k"_s;
    return u"· partial +~"_s + over + u" over 6k"_s;
}

Tint statusTint(qint64 totalTokens)
{
    return withinMark(totalTokens) ? Tint::accentText : Tint::danger;
}

QList<SummaryRow> summaryRows(const TokenEstimate &estimate)
{
    const qint64 total = estimate.totalTokens();
    // The minimal row narrows only the total; it shares the compact status because there is no
    // shorter one.
    return {
        { TotalStyle::full, totalText(TotalStyle::full, total), statusText(false, total) },
        { TotalStyle::compact, totalText(TotalStyle::compact, total), statusText(true, total) },
        { TotalStyle::minimal, totalText(TotalStyle::minimal, total), statusText(true, total) },
    };
}

QString detailsTotalText(qint64 totalTokens)
{
    return u"Current partial estimate ~"_s + label(totalTokens) + u" input tokens"_s;
}

QList<BreakdownLine> breakdown(
    const TokenEstimate &estimate, qint64 connectedAppsTokenPotential, bool connectedAppsEnabled)
{
    // A negative potential counts as zero, which keeps the connected share from going negative and
    // inflating the other sources.
    const qint64 potential = std::max<qint64>(connectedAppsTokenPotential, 0);
    const qint64 sources = TokenEstimate::tokens(estimate.sourcesChars);
    // With 500 source tokens and a potential of 300, 300 count as connected and 200 as other. With
    // a potential of 800, all 500 are connected and the other row is dropped. While paused, the
    // share is 0 and all 500 are other. The connected row shows the potential itself, so the rows
    // need not add up to the total.
    const qint64 connected = connectedAppsEnabled ? std::min(sources, potential) : 0;
    const qint64 other = sources - connected;
    QList<BreakdownLine> lines {
        { u"Transcript"_s, TokenEstimate::tokens(estimate.transcriptChars), std::nullopt, Tint::accent, false },
        { u"Attached context"_s, TokenEstimate::tokens(estimate.contextChars), std::nullopt, Tint::amber, false },
        { u"Connected apps"_s, potential, connectedAppsEnabled ? u"upper bound"_s : u"paused"_s, Tint::speakerYou,
            !connectedAppsEnabled },
    };
    if (other >= 1)
        lines.append({ u"Other sources"_s, other, std::nullopt, Tint::speakerYou, false });
    lines.append({ u"Shared instructions"_s, TokenEstimate::tokens(estimate.instructionsChars), u"button adds more"_s,
        Tint::inkTertiary, false });
    return lines;
}

QString detailText(const QString &detail)
{
    return u"· "_s + detail;
}

QString tokenText(qint64 tokens, bool excluded)
{
    if (excluded)
        return u"+~"_s + label(tokens) + u" if used"_s;
    return u"~"_s + label(tokens);
}

Tint dotTint(const BreakdownLine &line)
{
    return line.excluded ? Tint::hairlineStrong : line.tint;
}

Tint labelTint(bool excluded)
{
    return excluded ? Tint::inkTertiary : Tint::inkSecondary;
}

QList<std::pair<qint64, Tint>> railParts(const TokenEstimate &estimate)
{
    return {
        { TokenEstimate::tokens(estimate.transcriptChars), Tint::accent },
        { TokenEstimate::tokens(estimate.contextChars), Tint::amber },
        { TokenEstimate::tokens(estimate.sourcesChars), Tint::speakerYou },
        { TokenEstimate::tokens(estimate.instructionsChars), Tint::inkTertiary },
    };
}

RailGeometry railGeometry(const TokenEstimate &estimate, double width)
{
    const qint64 total = estimate.totalTokens();
    // Up to the mark the rail's full width stands for the mark; beyond it, for the total. The mark
    // line therefore moves left as the prompt grows: at twice the mark on a rail 200 wide it sits
    // at 100.
    const double scale = double(std::max(total, TokenEstimate::markTokens));
    RailGeometry geometry;
    double before = 0;
    for (const auto &[tokens, tint] : railParts(estimate)) {
        // An empty part gets no segment and leaves the running offset alone, so its neighbours
        // still touch.
        if (tokens < 1)
            continue;
        geometry.segments.append({ width * before / scale, width * double(tokens) / scale, tint });
        before += double(tokens);
    }
    // Within the mark the line would start at the far edge, so it is pulled back by its own width:
    // 199 on a rail 200 wide. The outer max keeps it at 0 when the rail is narrower than 1.
    geometry.markX = std::max(0.0, std::min(width * double(TokenEstimate::markTokens) / scale, width - 1));
    geometry.markTint = withinMark(total) ? Tint::hairlineStrong : Tint::danger;
    return geometry;
}

QString detailsHeading()
{
    return u"What goes into this prompt"_s;
}

QString detailsNote()
{
    return u"This partial estimate excludes the request and skill instructions added by the button you press. "
           u"Character-based estimates, language, and the selected model can also change the actual token count; "
           u"retrieved app context may be smaller."_s;
}

} // namespace velmora::PromptBudget
