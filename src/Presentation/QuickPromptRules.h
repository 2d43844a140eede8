#pragma once

#include "Models/QuickPrompt.h"
#include "Models/QuickPromptResolver.h"

#include <QList>
#include <QSizeF>
#include <QString>

#include <optional>
#include <span>

namespace velmora {

// How many chips, counted from the first, fit into a capped number of rows, and whether the
// trailing overflow control shows. The last width is the control's, the others the chips'.
namespace ChipRows {

struct Plan
{
    qsizetype visible = 0;
    bool showsOverflow = false;

    bool operator==(const Plan &) const = default;
};

// A width exceeds the limit only when strictly greater. Without `alwaysShowsOverflow` every chip
// is tried first without the control; when that fails (or always with the flag) room for the
// control is kept at the end of the last allowed row. The visible chips are always a prefix.
Plan plan(std::span<const double> widths, double spacing, double limit, qint64 rows, bool alwaysShowsOverflow);

// The sizes the plan shows: the first `visible`, then the control's when it shows.
QList<QSizeF> placedSizes(std::span<const QSizeF> sizes, const Plan &plan);

// The size the rows take for a width limit (infinity for none): the widest row, capped at the
// limit, and rows as tall as the tallest item, hidden ones included.
QSizeF sizeThatFits(std::span<const QSizeF> sizes, const Plan &plan, double spacing, double limit);

} // namespace ChipRows

// What one prompt chip shows and offers, as the bar hands it over.
struct PromptChipModel
{
    // The prompt a tap runs: the catalog's own, or the custom prompt as stored.
    QuickPrompt prompt;
    // What the chip shows: a built-in adapted to the current kind of call.
    QuickPrompt shown;
    std::optional<int> digit;
    bool disabled = false;
    QString workflowSummary;
    std::optional<QString> reason;

    bool operator==(const PromptChipModel &) const = default;
};

namespace PromptChipText {

// The short title on a compact chip when the prompt has one, else the title.
QString title(const QuickPrompt &prompt, bool compact);
// The key the Prompts menu gives the digit: Ctrl with a digit picks a screen, so the pinned
// prompts answer Alt with their digit.
QString shortcutText(int digit);
// The shortcut, the reason, the prompt's tooltip and the workflow summary, the absent and empty
// ones dropped, joined by blank lines.
QString helpText(std::optional<int> digit, const std::optional<QString> &reason, const QString &tooltip,
    const QString &workflowSummary);
// A plain text as a tooltip that shows it verbatim: markup escaped, line breaks kept.
QString plainTooltip(const QString &text);
// A data text on a button, action or tab label that takes "&" as a mnemonic.
QString escapedMnemonic(const QString &text);

} // namespace PromptChipText

namespace ControlChipText {

QString allPromptsLabel();
QString allPromptsTooltip();
QString allPromptsAccessibleName();
QString foldCaption(bool expanded, qint64 hiddenCount);
QString foldTooltip(bool expanded);
QString foldAccessibleName(bool expanded, qint64 hiddenCount);
QString foldSymbol(bool expanded);
QString newPromptCaption();
QString newPromptTooltip();
QString newPromptAccessibleName();

} // namespace ControlChipText

// Which prompts the quick prompts bar offers and in what order.
namespace QuickPromptsRules {

inline constexpr qsizetype foldLimit = 16;

struct BuiltinEntry
{
    QuickPrompt prompt;
    std::optional<QuickPromptResolver::Exclusion> exclusion;

    bool operator==(const BuiltinEntry &) const = default;
};

// The pinned prompts in digit order, then the rest of the catalog in its order, each with why it
// cannot run now.
QList<BuiltinEntry> panelBuiltins(
    const QuickPromptResolver::Configuration &configuration, const QList<QuickPrompt> &catalog = QuickPrompts::all());
// Each prompt with its exclusion under `configuration`.
QList<BuiltinEntry> entries(const QList<QuickPrompt> &prompts, const QuickPromptResolver::Configuration &configuration);

// How many chips the fold hides: everything beyond the fold limit.
qsizetype hiddenCount(qsizetype builtins, qsizetype customs);

// How many of the built-ins and customs the uncapped bar shows.
struct Shown
{
    qsizetype builtins = 0;
    qsizetype customs = 0;

    bool operator==(const Shown &) const = default;
};
Shown uncappedShown(qsizetype builtins, qsizetype customs, bool expanded);

// A built-in chip: shown adapted, run as the catalog has it; an excluded one carries no digit and
// gives its exclusion as the reason.
PromptChipModel builtinChip(const BuiltinEntry &entry, const QuickPrompt &adapted, const QString &workflowSummary,
    const std::optional<QString> &storeReason);
PromptChipModel customChip(
    const QuickPrompt &prompt, const QString &workflowSummary, const std::optional<QString> &reason);

// The deletion confirmation's title for a prompt titled `title`.
QString deleteTitle(const QString &title);
QString deleteMessage();
QString deleteConfirm();

} // namespace QuickPromptsRules

} // namespace velmora
