#pragma once

#include "Models/TokenEstimate.h"

#include <QList>
#include <QString>

#include <optional>

namespace velmora::PromptBudget {

// The colour tokens the budget views draw with, named here so the rules stay free of widgets.
enum class Tint { accent, amber, speakerYou, inkTertiary, inkSecondary, hairlineStrong, accentText, danger };

// How much of the total's wording fits: the summary falls back from full to minimal as it narrows.
enum class TotalStyle { full, compact, minimal };

bool withinMark(qint64 totalTokens);

// "Current partial ~12.3k input", "~12.3k partial", "~12.3k".
QString totalText(TotalStyle style, qint64 totalTokens);
// Within the mark "· partial <6k" / "· <6k now"; above it the excess: "· partial +~1 over 6k" /
// "· +~1 >6k".
QString statusText(bool compact, qint64 totalTokens);
Tint statusTint(qint64 totalTokens);

// The summary's rows, widest first, each a total and a status; the summary shows the first that fits.
struct SummaryRow
{
    TotalStyle style;
    QString total;
    QString status;
};
QList<SummaryRow> summaryRows(const TokenEstimate &estimate);

// "Current partial estimate ~12.3k input tokens".
QString detailsTotalText(qint64 totalTokens);

// One line of the breakdown panel.
struct BreakdownLine
{
    QString label;
    qint64 tokens = 0;
    std::optional<QString> detail;
    Tint tint = Tint::accent;
    // Not part of this prompt's input now (connected apps paused).
    bool excluded = false;

    bool operator==(const BreakdownLine &) const = default;
};

// Transcript, attached context, connected apps, other sources (only when some are left over) and
// shared instructions, in that order. Source tokens up to `connectedAppsTokenPotential` count as the
// connected apps' while they take part; while paused, all of them are other sources.
QList<BreakdownLine> breakdown(
    const TokenEstimate &estimate, qint64 connectedAppsTokenPotential, bool connectedAppsEnabled);
// "· upper bound".
QString detailText(const QString &detail);
// "~300", or "+~2.0k if used" for an excluded line.
QString tokenText(qint64 tokens, bool excluded);
Tint dotTint(const BreakdownLine &line);
Tint labelTint(bool excluded);

// The rail: the four parts to scale against max(total, mark), and the mark's line.
struct RailSegment
{
    double x = 0;
    double width = 0;
    Tint tint = Tint::accent;

    bool operator==(const RailSegment &) const = default;
};
struct RailGeometry
{
    QList<RailSegment> segments;
    // The mark line's leading edge; it is 1 unit wide and never leaves the rail.
    double markX = 0;
    Tint markTint = Tint::hairlineStrong;
};
// Each part's tokens and colour, in rail order.
QList<std::pair<qint64, Tint>> railParts(const TokenEstimate &estimate);
RailGeometry railGeometry(const TokenEstimate &estimate, double width);

// "What goes into this prompt" and the note on what the estimate leaves out.
QString detailsHeading();
QString detailsNote();

} // namespace velmora::PromptBudget
