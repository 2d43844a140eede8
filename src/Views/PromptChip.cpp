/*
 * Turns one set of options into a button's label, tooltip, click and menu, all wired once in the
 * constructor and not refreshed afterwards. A context menu request on the button goes through
 * makeContextMenu, which reads the stored edit and delete callbacks, while the run action lives
 * only in the click connection.
 */
#include "PromptChip.h"

#include "DesignSystem/Icons.h"
#include "Presentation/QuickPromptRules.h"
#include "Views/ChipButton.h"

#include <QMenu>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr int promptLabelMaxWidth = 240;

const ChipLook promptLook {
    .foreground = Theme::ink,
    .foregroundHover = Theme::accentText,
    .fill = Theme::surface,
    .fillHover = Theme::accentSoft,
    .border = Theme::hairline,
    .borderHover = dyn({ 0x26282B, 0.5 }, { 0xE8E9EA, 0.5 }),
    .verticalPadding = 7,
};

} // namespace

// The prompt and both callbacks are moved out of options here, so the body must read m_prompt and
// the members instead; the remaining options are still intact.
PromptChip::PromptChip(Options options, QWidget *parent)
    : QWidget(parent)
    , m_prompt(std::move(options.prompt))
    , m_digit(options.digit)
    , m_onEdit(std::move(options.onEdit))
    , m_onDelete(std::move(options.onDelete))
{
    ChipLabel label;
    label.textIcon = m_prompt.icon;
    label.caption = PromptChipText::title(m_prompt, options.compact);
    label.captionFont = { 13, QFont::Medium };
    label.spacing = 5;
    if (m_digit)
        label.badge = PromptChipText::shortcutText(*m_digit);
    // The label's own width is capped; the padding comes on top of it.
    label.labelMaxWidth = promptLabelMaxWidth;
    m_button = new ChipButton(promptLook, label, this);
    m_button->setObjectName(u"prompt.chip."_s + m_prompt.id);
    m_button->setAccessibleName(label.caption);
    m_button->setAccessibleDescription(options.promptReason.value_or(QString()));
    m_helpText = PromptChipText::helpText(m_digit, options.promptReason, m_prompt.tooltip, options.workflowSummary);
    m_button->setToolTip(PromptChipText::plainTooltip(m_helpText));
    m_button->setEnabled(!options.disabled);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_button);
    if (options.action)
        connect(m_button, &QAbstractButton::clicked, this, [action = std::move(options.action)] { action(); });
    // Without either callback the button keeps its default policy, so no empty menu can pop up.
    if (m_onEdit || m_onDelete) {
        m_button->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(m_button, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
            QMenu *menu = makeContextMenu(m_button);
            // Each request builds a new menu, and popup returns at once. Deleting on close keeps
            // used menus from piling up as children of the button.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(m_button->mapToGlobal(at));
        });
    }
}

PromptChip::~PromptChip() = default;

// The parent owns the returned menu; with a null parent the caller must delete it. Each entry
// appears only if its callback is set, and holds its own copy of that callback.
QMenu *PromptChip::makeContextMenu(QWidget *parent) const
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(u"prompt.chip.menu"_s);
    // Symbols in the ink of the scheme the chip is drawn in: the desktop's own are dark on dark.
    const QWidget *scheme = parent ? parent : this;
    const auto symbol = [&](const QString &name, const DynamicColor &color) {
        return QIcon(Icons::tinted(name, 16, color.resolve(scheme), scheme->devicePixelRatioF()));
    };
    if (m_onEdit)
        menu->addAction(symbol(u"pencil"_s, Theme::ink), u"Edit"_s, menu, m_onEdit);
    if (m_onDelete)
        menu->addAction(symbol(u"trash"_s, Theme::danger), u"Delete"_s, menu, m_onDelete);
    return menu;
}

} // namespace velmora

#include "moc_PromptChip.cpp"
