/*
 * Decides, without keeping any state, which prompt chips show, in what order, how they wrap into
 * rows and what they say. For the layout, plan() counts the chips that fit from their widths;
 * placedSizes() and sizeThatFits() then apply that plan to the full sizes, so they need the same
 * items in the same order, the overflow control last. For the content, panelBuiltins() orders the
 * catalog and pairs each prompt with its exclusion, builtinChip() turns such a pair into a chip,
 * and the fold functions count against foldLimit.
 */
#include "QuickPromptRules.h"

#include <QStringList>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace velmora {

namespace ChipRows {

// Fills rows greedily, at most twice. With widths 50, 50, 50 and a control of 20, spacing 10,
// limit 120 and one row, the first pass places two chips of three and fails; the second keeps 30
// free, so the second chip would need 60 + 50 + 30 = 140 and the plan is one chip and the control.
// With two rows the first pass places all three and no control shows.
Plan plan(std::span<const double> widths, double spacing, double limit, qint64 rows, bool alwaysShowsOverflow)
{
    if (widths.empty() || rows < 1)
        return {};
    const double control = widths.back();
    const std::span<const double> chips = widths.first(widths.size() - 1);
    const auto n = qsizetype(chips.size());

    if (!alwaysShowsOverflow) {
        // No chips means nothing can overflow. With the flag set this test is skipped, and the
        // control then shows alone.
        if (n == 0)
            return {};
        qint64 row = 1;
        double running = 0;
        qsizetype fitted = 0;
        for (const double w : chips) {
            // `running` already holds the spacing after the last chip, so running + w is the new
            // chip's right edge. Zero marks the start of a row, where there is nothing to wrap
            // away from.
            if (running > 0 && running + w > limit) {
                if (row == rows)
                    break;
                ++row;
                running = 0;
            }
            // A chip wider than a whole row ends the count, even if narrower ones follow, because
            // the visible chips must stay a prefix.
            if (running == 0 && w > limit)
                break;
            running += w + spacing;
            ++fitted;
        }
        if (fitted == n)
            return { n, false };
    }

    // Room for the control stays on the last allowed row.
    const double reserve = control + spacing;
    // Counts again from the first chip, since the reserve can push out chips that the first pass
    // had placed.
    qint64 row = 1;
    double running = 0;
    qsizetype count = 0;
    for (const double w : chips) {
        // Only the last allowed row gives up room for the control; earlier rows use the full
        // limit.
        if (running > 0 && running + w + (row == rows ? reserve : 0) > limit) {
            if (row == rows)
                break;
            ++row;
            running = 0;
        }
        // Also tested after a wrap: with limit 120 and reserve 30, a chip of 100 fits on an
        // earlier row but not on the last one.
        if (running == 0 && w + (row == rows ? reserve : 0) > limit)
            break;
        ++count;
        running += w + spacing;
    }
    return { count, true };
}

QList<QSizeF> placedSizes(std::span<const QSizeF> sizes, const Plan &plan)
{
    QList<QSizeF> placed;
    // Keeps the loop inside `sizes` if the plan counts more. A plan made from the same items stays
    // below the size, which leaves the control out of the prefix.
    const auto visible = std::min<qsizetype>(plan.visible, qsizetype(sizes.size()));
    placed.reserve(visible + 1);
    for (qsizetype index = 0; index < visible; ++index)
        placed.append(sizes[size_t(index)]);
    if (plan.showsOverflow && !sizes.empty())
        placed.append(sizes.back());
    return placed;
}

QSizeF sizeThatFits(std::span<const QSizeF> sizes, const Plan &plan, double spacing, double limit)
{
    double rowHeight = 0;
    for (const QSizeF &size : sizes)
        rowHeight = std::max(rowHeight, size.height());
    int rowCount = 1;
    double running = 0;
    double widest = 0;
    for (const QSizeF &size : placedSizes(sizes, plan)) {
        const double w = size.width();
        if (running > 0 && running + w > limit) {
            ++rowCount;
            running = 0;
        }
        running += w + spacing;
        // Takes off the spacing after the row's last item: widths 50 and 50 with spacing 10 leave
        // `running` at 120, but the row is 110 wide.
        widest = std::max(widest, running - spacing);
    }
    // Gaps lie only between rows: three rows of 30 with spacing 10 take 110. When nothing is
    // placed, rowCount is still 1, so the width is 0 and the height that of the tallest item.
    return { std::min(widest, limit), rowHeight * rowCount + (rowCount - 1) * spacing };
}

} // namespace ChipRows

namespace PromptChipText {

QString title(const QuickPrompt &prompt, bool compact)
{
    if (compact && prompt.shortTitle)
        return *prompt.shortTitle;
    return prompt.title;
}

QString shortcutText(int digit)
{
    return u"Alt+%1"_s.arg(digit);
}

QString helpText(std::optional<int> digit, const std::optional<QString> &reason, const QString &tooltip,
    const QString &workflowSummary)
{
    QStringList parts;
    if (digit)
        parts.append(shortcutText(*digit));
    if (reason && !reason->isEmpty())
        parts.append(*reason);
    if (!tooltip.isEmpty())
        parts.append(tooltip);
    if (!workflowSummary.isEmpty())
        parts.append(workflowSummary);
    return parts.join(u"\n\n"_s);
}

QString plainTooltip(const QString &text)
{
    // An empty text must stay empty: wrapped in the paragraph it would no longer count as "no
    // tooltip".
    if (text.isEmpty())
        return {};
    // A tooltip that looks like markup is drawn as markup: escape it and keep the breaks.
    return u"<p style='white-space:pre-wrap'>"_s + text.toHtmlEscaped() + u"</p>"_s;
}

QString escapedMnemonic(const QString &text)
{
    QString escaped = text;
    // Qt draws "&&" as one ampersand, so "Q&A" is passed as "Q&&A" and no letter becomes a
    // shortcut.
    return escaped.replace(u'&', u"&&"_s);
}

} // namespace PromptChipText

namespace ControlChipText {

QString allPromptsLabel()
{
    return u"All prompts"_s;
}

QString allPromptsTooltip()
{
    return u"Show all prompts \u2014 also \u2318K"_s;
}

QString allPromptsAccessibleName()
{
    return u"Show all prompts"_s;
}

QString foldCaption(bool expanded, qint64 hiddenCount)
{
    return expanded ? u"Show less"_s : u"+%1 more"_s.arg(hiddenCount);
}

QString foldTooltip(bool expanded)
{
    return expanded ? u"Show fewer prompts"_s : u"Show all prompts"_s;
}

QString foldAccessibleName(bool expanded, qint64 hiddenCount)
{
    return expanded ? u"Show fewer prompts"_s : u"Show %1 more prompts"_s.arg(hiddenCount);
}

QString foldSymbol(bool expanded)
{
    return expanded ? u"chevron.up"_s : u"chevron.down"_s;
}

QString newPromptCaption()
{
    return u"New"_s;
}

QString newPromptTooltip()
{
    return u"Create a custom prompt"_s;
}

QString newPromptAccessibleName()
{
    return u"New prompt"_s;
}

} // namespace ControlChipText

namespace QuickPromptsRules {

QList<BuiltinEntry> entries(const QList<QuickPrompt> &prompts, const QuickPromptResolver::Configuration &configuration)
{
    QList<BuiltinEntry> result;
    result.reserve(prompts.size());
    for (const QuickPrompt &prompt : prompts)
        result.append(
            { prompt, QuickPromptResolver::exclusion(prompt.id, configuration, QuickPromptResolver::requirements()) });
    return result;
}

QList<BuiltinEntry> panelBuiltins(
    const QuickPromptResolver::Configuration &configuration, const QList<QuickPrompt> &catalog)
{
    QList<QuickPrompt> ordered;
    const QStringList &pinned = PromptShortcuts::digitOrder();
    for (const QString &id : pinned) {
        const auto found
            = std::find_if(catalog.begin(), catalog.end(), [&](const QuickPrompt &prompt) { return prompt.id == id; });
        // A pinned id that the catalog lacks is passed over, leaving no gap in the order.
        if (found != catalog.end())
            ordered.append(*found);
    }
    // Skips what the first loop has taken, so a pinned prompt is not listed twice.
    for (const QuickPrompt &prompt : catalog)
        if (!pinned.contains(prompt.id))
            ordered.append(prompt);
    return entries(ordered, configuration);
}

qsizetype hiddenCount(qsizetype builtins, qsizetype customs)
{
    // 14 built-ins and 5 customs hide 3; 10 and 2 give 0 rather than -4.
    return std::max<qsizetype>(0, builtins + customs - foldLimit);
}

Shown uncappedShown(qsizetype builtins, qsizetype customs, bool expanded)
{
    if (expanded || hiddenCount(builtins, customs) < 1)
        return { builtins, customs };
    // Built-ins take the places first and customs get what is left: 14 and 5 show as 14 and 2,
    // while 20 and 5 show as 16 and 0.
    const qsizetype takenBuiltins = std::min(builtins, foldLimit);
    return { takenBuiltins, std::min(customs, foldLimit - takenBuiltins) };
}

PromptChipModel builtinChip(const BuiltinEntry &entry, const QuickPrompt &adapted, const QString &workflowSummary,
    const std::optional<QString> &storeReason)
{
    PromptChipModel chip;
    chip.prompt = entry.prompt;
    chip.shown = adapted;
    chip.disabled = entry.exclusion.has_value();
    chip.digit = entry.exclusion ? std::nullopt : PromptShortcuts::digit(entry.prompt.id);
    chip.workflowSummary = workflowSummary;
    // The exclusion wins over the store's reason. The store's reason alone explains but does not
    // disable the chip, which also keeps its digit.
    chip.reason = entry.exclusion ? std::optional<QString>(entry.exclusion->reason()) : storeReason;
    return chip;
}

// A custom chip is never disabled here, even when a reason is passed, and it shows the same prompt
// that it runs.
PromptChipModel customChip(
    const QuickPrompt &prompt, const QString &workflowSummary, const std::optional<QString> &reason)
{
    return { .prompt = prompt,
        .shown = prompt,
        .digit = std::nullopt,
        .disabled = false,
        .workflowSummary = workflowSummary,
        .reason = reason };
}

QString deleteTitle(const QString &title)
{
    return u"Delete \u201C%1\u201D?"_s.arg(title);
}

QString deleteMessage()
{
    return u"This also removes the workflow designed for it. It cannot be undone."_s;
}

QString deleteConfirm()
{
    return u"Delete this prompt"_s;
}

} // namespace QuickPromptsRules

} // namespace velmora
