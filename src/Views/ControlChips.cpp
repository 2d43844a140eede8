/*
 * Defines three chips that differ mainly in data: each constructor hands ChipButton a look and a
 * label, sets its object name, tooltip and accessible name, and connects its action through
 * wire(). Most of the wording comes from ControlChipText. The chips add no state of their own: the
 * label, fold state, hidden count and compact flag are read at construction, and nothing here
 * updates them later.
 */
#include "Views/ControlChips.h"

#include "Presentation/QuickPromptRules.h"

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Shared by the fold and new-prompt captions so that the two match; the all-prompts chip uses a
// smaller 11 instead of 13.
constexpr FontToken calloutMedium { 13, QFont::Medium };
constexpr DynamicColor halfAccent = dyn({ 0x26282B, 0.5 }, { 0xE8E9EA, 0.5 });

// With an empty action the chip is left unconnected and a click does nothing. The chip is both
// sender and context, so the connection and the action it holds end with the chip.
void wire(ChipButton *chip, std::function<void()> action)
{
    if (action)
        QObject::connect(chip, &QAbstractButton::clicked, chip, [action = std::move(action)] { action(); });
}

} // namespace

// A missing label and an empty one give the same empty caption. Resting and hover borders are
// equal, so the hover shows in the text and fill only.
AllPromptsChip::AllPromptsChip(const std::optional<QString> &label, std::function<void()> action, QWidget *parent)
    : ChipButton(
        ChipLook {
            .foreground = Theme::inkSecondary,
            .foregroundHover = Theme::accentText,
            .fill = Theme::surface,
            .fillHover = Theme::accentSoft,
            .border = Theme::hairline,
            .borderHover = Theme::hairline,
            .verticalPadding = 9,
            .animatesHover = false,
        },
        ChipLabel { .symbol = u"ellipsis"_s,
            .symbolFont = { 11, QFont::Bold },
            .caption = label.value_or(QString()),
            .captionFont = { 11, QFont::Medium },
            .spacing = 5 },
        parent)
{
    setObjectName(u"prompt.allPrompts"_s);
    setToolTip(ControlChipText::allPromptsTooltip());
    setAccessibleName(ControlChipText::allPromptsAccessibleName());
    wire(this, std::move(action));
}

AllPromptsChip::~AllPromptsChip() = default;

// The fold state picks the symbol, caption, tooltip and accessible name, while the hidden count
// reaches only the caption and the accessible name. No resting fill is set, so the surface colour
// comes in on hover.
FoldToggleChip::FoldToggleChip(bool expanded, qint64 hiddenCount, std::function<void()> action, QWidget *parent)
    : ChipButton(
        ChipLook {
            .foreground = Theme::inkSecondary,
            .foregroundHover = Theme::ink,
            .fill = std::nullopt,
            .fillHover = Theme::surface,
            .border = Theme::hairlineStrong,
            .borderHover = Theme::hairlineStrong,
            .verticalPadding = 7,
        },
        ChipLabel { .symbol = ControlChipText::foldSymbol(expanded),
            .symbolFont = { 9, QFont::DemiBold },
            .caption = ControlChipText::foldCaption(expanded, hiddenCount),
            .captionFont = calloutMedium,
            .spacing = 4 },
        parent)
{
    setObjectName(u"prompt.foldToggle"_s);
    setToolTip(ControlChipText::foldTooltip(expanded));
    setAccessibleName(ControlChipText::foldAccessibleName(expanded, hiddenCount));
    wire(this, std::move(action));
}

FoldToggleChip::~FoldToggleChip() = default;

// Compact drops only the caption; the tooltip and accessible name stay, so the chip can still be
// identified from its plus alone. This is the one chip here whose border colour changes on hover.
NewPromptChip::NewPromptChip(std::function<void()> action, bool compact, QWidget *parent)
    : ChipButton(
        ChipLook {
            .foreground = Theme::inkSecondary,
            .foregroundHover = Theme::accentText,
            .fill = std::nullopt,
            .fillHover = Theme::accentSoft,
            .border = Theme::hairlineStrong,
            .borderHover = halfAccent,
            .verticalPadding = 7,
            .dashedBorder = true,
        },
        ChipLabel { .symbol = u"plus"_s,
            .symbolFont = { 11, QFont::Bold },
            .caption = compact ? QString() : ControlChipText::newPromptCaption(),
            .captionFont = calloutMedium,
            .spacing = 4 },
        parent)
{
    setObjectName(u"composer.newPrompt"_s);
    setToolTip(ControlChipText::newPromptTooltip());
    setAccessibleName(ControlChipText::newPromptAccessibleName());
    wire(this, std::move(action));
}

NewPromptChip::~NewPromptChip() = default;

} // namespace velmora

#include "moc_ControlChips.cpp"
