/*
 * Turns the composer's chip models into widgets, both for the bar's rows and for the popover.
 * Changes to the custom prompts or the dock picks arrive through notifiers and lead to rebuild(),
 * which replaces the whole rows widget when something it shows differs. assemble() makes the chips
 * for both places, and rebuild() finds them again by the order it returns. A tap runs the prompt
 * through the commands facade, an edit goes to the callback given at construction, and a deletion
 * passes through a confirmation box to the composer. Replaced widgets are hidden at once but
 * deleted later, since a chip's own click can cause the replacement.
 */
#include "Views/Live/QuickPromptsBar.h"

#include "DesignSystem/FlowLayout.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/Surfaces.h"
#include "Presentation/CommandsFacade.h"
#include "Presentation/ComposerFacade.h"
#include "Presentation/Presentation.h"
#include "Views/ChipRowsLayout.h"
#include "Views/ControlChips.h"
#include "Views/PromptChip.h"

#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Both sizes are those of the content; the popover adds 2 px to each for the 1 px margin on either
// side.
constexpr int allPromptsWidth = 440;
constexpr int allPromptsMaxHeight = 380;

} // namespace

// --- AllPromptsPopover ---

AllPromptsPopover::AllPromptsPopover(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(u"prompt.allPrompts.popover"_s);
    setAccessibleName(u"All prompts"_s);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(1, 1, 1, 1);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Neither the viewport nor the content fills its background, so the frame painted by the
    // popover shows through behind the chips.
    m_scroll->viewport()->setAutoFillBackground(false);
    // Made without a parent: setWidget() below hands it to the scroll area, which then owns it.
    m_content = new QWidget;
    m_content->setAutoFillBackground(false);
    m_scroll->setWidget(m_content);
    outer->addWidget(m_scroll);
    setFixedWidth(allPromptsWidth + 2);
}

AllPromptsPopover::~AllPromptsPopover() = default;

void AllPromptsPopover::fitHeight()
{
    // Wrapped chips have no single natural height, so the layout is asked for its height at the
    // content width. Before the first rebuildPopover() there is no layout and the size hint stands
    // in.
    const int wanted = m_content->layout() ? m_content->layout()->totalHeightForWidth(allPromptsWidth)
                                           : m_content->sizeHint().height();
    // Content 120 px high gives a popover of 122; content 500 px high is capped at 380, giving
    // 382, and the rest scrolls.
    setFixedHeight(std::min(wanted, allPromptsMaxHeight) + 2);
}

void AllPromptsPopover::paintEvent(QPaintEvent *)
{
    // The window is made translucent in openAllPrompts(), so this painting is what gives the
    // popover a visible background.
    paintPopoverFrame(this);
}

void AllPromptsPopover::hideEvent(QHideEvent *event)
{
    // The signal follows the hide itself, so it covers closeAllPrompts() as well as a click
    // outside, which makes Qt close a popup window by itself.
    QFrame::hideEvent(event);
    Q_EMIT closed();
}

// --- QuickPromptsBar ---

QuickPromptsBar::QuickPromptsBar(Presentation &presentation, std::function<void()> onNewPrompt,
    std::function<void(const QuickPrompt &)> onEditPrompt, std::optional<int> rowCap, QWidget *parent)
    : QWidget(parent)
    , m_presentation(presentation)
    , m_onNewPrompt(std::move(onNewPrompt))
    , m_onEditPrompt(std::move(onEditPrompt))
    , m_rowCap(rowCap)
{
    setObjectName(u"composer.quickPrompts"_s);
    setAccessibleName(u"Quick prompts"_s);
    // The height depends on the width: the narrower the bar, the more lines its wrapping rows
    // need.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    ComposerFacade &composer = presentation.composer();
    // The notifiers capture this and are held in m_notifiers, so they end with the bar. A closed
    // popover needs no refresh here, because openAllPrompts() rebuilds it before showing it.
    m_notifiers << composer.bindableCustomPrompts().addNotifier([this] {
        rebuild();
        if (showsAllPrompts())
            rebuildPopover();
    }) << composer.bindableDockPromptChips().addNotifier([this] { rebuild(); });
    // A notifier reports later changes, not the present value, so the first rows are built by
    // hand.
    rebuild();
}

QuickPromptsBar::~QuickPromptsBar() = default;

// Returns one slot per model in the given order, then the new-prompt chip, then the fold toggle if
// asked for. With 3 models the new-prompt chip is at index 3 and the toggle at 4. rebuild() casts
// by these positions, so a change of order here must be made there too. The slots are created
// under `parent`, and `afterRun` may be empty.
QList<QWidget *> QuickPromptsBar::assemble(const QList<PromptChipModel> &chips, bool compact, bool withFold,
    qint64 hiddenCount, std::function<void()> afterRun, QWidget *parent)
{
    QList<QWidget *> made;
    CommandsFacade &commands = m_presentation.commands();
    for (const PromptChipModel &chip : chips) {
        const bool custom = chip.prompt.isCustom;
        // The chip displays chip.shown, while running, editing and deleting use chip.prompt. The
        // callbacks hold their own copy of the prompt, because they outlive the list of models.
        PromptChip::Options options {
            .prompt = chip.shown,
            .digit = chip.digit,
            .disabled = chip.disabled,
            .workflowSummary = chip.workflowSummary,
            .promptReason = chip.reason,
            // A custom prompt's title has no short form of its own.
            .compact = compact && !custom,
            .action =
                [&commands, prompt = chip.prompt, afterRun] {
                    // The prompt runs first and the follow-up second, so the popover closes after
                    // its prompt has been started.
                    commands.runPrompt(prompt);
                    if (afterRun)
                        afterRun();
                },
        };
        if (custom) {
            // Set before the options are moved into the chip below; built-in prompts leave both
            // callbacks unset.
            options.onEdit = [this, prompt = chip.prompt] { m_onEditPrompt(prompt); };
            options.onDelete = [this, prompt = chip.prompt] { requestDeletion(prompt); };
        }
        made.append(new ChipSlot(new PromptChip(std::move(options)), parent));
    }
    made.append(new ChipSlot(new NewPromptChip([this] { m_onNewPrompt(); }, compact), parent));
    if (withFold)
        made.append(new ChipSlot(new FoldToggleChip(m_expanded, hiddenCount,
                                     [this] {
                                         // Flipping the flag makes rebuild() see a difference from
                                         // m_shownExpanded, so it builds new rows, with a new
                                         // toggle made for the new state.
                                         m_expanded = !m_expanded;
                                         rebuild();
                                     }),
            parent));
    return made;
}

// Works out which chips belong in the rows, returns early if they are already there, and otherwise
// builds a new rows widget and points the members at its parts.
void QuickPromptsBar::rebuild()
{
    ComposerFacade &composer = m_presentation.composer();
    QList<PromptChipModel> models;
    qint64 hidden = 0;
    if (m_rowCap) {
        models = composer.dockPromptChips();
    } else {
        // The slices below rely on the list holding all built-ins before the customs. With 14
        // built-ins and 6 customs, and 10 and 6 to be shown, they take indexes 0 to 9 and 14 to
        // 19.
        const QList<PromptChipModel> all = composer.panelPromptChips();
        const auto customs
            = std::count_if(all.begin(), all.end(), [](const PromptChipModel &chip) { return chip.prompt.isCustom; });
        const qsizetype builtins = all.size() - customs;
        // Computed without m_expanded, so the count stays above zero while the list is unfolded
        // and the toggle remains there to fold it again.
        hidden = QuickPromptsRules::hiddenCount(builtins, customs);
        const QuickPromptsRules::Shown shown = QuickPromptsRules::uncappedShown(builtins, customs, m_expanded);
        models = all.mid(0, shown.builtins) + all.mid(builtins, shown.customs);
    }
    // Unchanged chips keep their widgets, and so their hover and focus.
    if (m_rows && models == m_shownModels && m_expanded == m_shownExpanded && hidden == m_shownHidden)
        return;
    // Remembers what the new rows show, for the comparison in the next call. The flag and the
    // count are kept beside the models because the fold toggle is built from them.
    m_shownModels = models;
    m_shownExpanded = m_expanded;
    m_shownHidden = hidden;

    if (m_rows) {
        // The tapped chip may be the one that asked for this rebuild: let its click finish.
        m_rows->hide();
        // Deletion is deferred to the event loop, so the old rows are hidden first to keep them
        // from showing beside the new ones.
        m_rows->deleteLater();
    }
    m_rows = new QWidget(this);
    m_rows->setObjectName(u"composer.quickPrompts.rows"_s);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    m_rows->setSizePolicy(policy);
    // These point into the old rows and would dangle once those are deleted. The fold toggle and
    // the capped-mode members are not set in both modes, so they must be null here rather than
    // left over.
    m_promptSlots.clear();
    m_fold = nullptr;
    m_allPrompts = nullptr;
    m_rowsLayout = nullptr;

    const QList<QWidget *> made = assemble(models, m_rowCap.has_value(), !m_rowCap && hidden > 0, hidden, {}, m_rows);
    for (qsizetype index = 0; index < models.size(); ++index)
        m_promptSlots.append(static_cast<ChipSlot *>(made.at(index)));
    // Index models.size() is the slot right after the last prompt, which is the new-prompt chip
    // even when there are no prompts.
    m_newPrompt = static_cast<NewPromptChip *>(static_cast<ChipSlot *>(made.at(models.size()))->content());
    if (!m_rowCap && hidden > 0)
        m_fold = static_cast<FoldToggleChip *>(static_cast<ChipSlot *>(made.last())->content());

    if (m_rowCap) {
        m_rowsLayout = new ChipRowsLayout(Space::s, *m_rowCap, true, m_rows);
        m_rowsLayout->setContentsMargins(0, 0, 0, 0);
        for (QWidget *slot : made)
            m_rowsLayout->addWidget(slot);
        // Not made by assemble(), so the popover, which uses the same method, does not offer to
        // open itself.
        m_allPrompts = new AllPromptsChip(ControlChipText::allPromptsLabel(), [this] { openAllPrompts(); });
        m_rowsLayout->addWidget(new ChipSlot(m_allPrompts, m_rows));
    } else {
        auto *flow = new FlowLayout(Space::s, Space::s, m_rows);
        flow->setContentsMargins(0, 0, 0, 0);
        for (QWidget *slot : made)
            flow->addWidget(slot);
    }
    layout()->addWidget(m_rows);
    // Done once every slot, the \"All prompts\" chip included, is in the layout and the rows are
    // in the bar.
    if (m_rowsLayout)
        m_rowsLayout->applyVisibility();
    // Tells the parent layout that the bar's size hint may have changed with its chips.
    updateGeometry();
}

QList<PromptChip *> QuickPromptsBar::promptChips() const
{
    // The cast holds because rebuild() puts just the slots of prompt chips in m_promptSlots,
    // leaving out the new-prompt, fold and \"All prompts\" chips.
    QList<PromptChip *> chips;
    for (ChipSlot *slot : m_promptSlots)
        chips.append(static_cast<PromptChip *>(slot->content()));
    return chips;
}

QList<QWidget *> QuickPromptsBar::shownChips() const
{
    // isHidden() tells whether a slot itself was hidden, so the answer does not depend on the bar
    // being on screen, as isVisible() would.
    QList<QWidget *> shown;
    for (ChipSlot *slot : m_promptSlots)
        if (!slot->isHidden())
            shown.append(slot);
    return shown;
}

void QuickPromptsBar::openAllPrompts()
{
    // Created on first use and then kept. As a child of the bar it is deleted with it, while the
    // popup flag makes it a window of its own that can reach beyond the bar.
    if (!m_popover) {
        m_popover = new AllPromptsPopover(this);
        m_popover->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
        m_popover->setAttribute(Qt::WA_TranslucentBackground);
    }
    // Must come before the placing below, which needs the height that fitHeight() sets.
    rebuildPopover();
    // Above the chip rows, its edge on theirs, kept on the screen.
    const QWidget *anchor = m_rows ? m_rows : this;
    // The popover's bottom edge lands Space::xs above the rows. If that would put its top above
    // the available area, it goes the same distance below the rows instead.
    QPoint at = anchor->mapToGlobal(QPoint(0, -Space::xs - m_popover->height()));
    if (const QScreen *screen = anchor->screen()) {
        const QRect area = screen->availableGeometry();
        if (at.y() < area.top())
            at.setY(anchor->mapToGlobal(QPoint(0, anchor->height() + Space::xs)).y());
        // With an area from 0 to 999 and a popover 442 wide, x is kept between 0 and 557. On an
        // area narrower than the popover the upper bound would fall below the left edge, which
        // std::clamp does not allow; the inner max then pins x to the left edge.
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - m_popover->width())));
    }
    m_popover->move(at);
    m_popover->show();
}

void QuickPromptsBar::closeAllPrompts()
{
    if (m_popover)
        m_popover->hide();
}

// Needs m_popover to exist: openAllPrompts() creates it first, and the notifier checks
// showsAllPrompts().
void QuickPromptsBar::rebuildPopover()
{
    QWidget *content = m_popover->content();
    if (QLayout *old = content->layout()) {
        // takeAt() hands over the layout item, and deleting that leaves its widget alive. The
        // widget is therefore released separately, and later, since its click may still be
        // running.
        while (QLayoutItem *item = old->takeAt(0)) {
            if (QWidget *widget = item->widget()) {
                widget->hide();
                widget->deleteLater();
            }
            delete item;
        }
        // A widget holds one layout at a time, so the old one must be gone before the new
        // FlowLayout is set on the content.
        delete old;
    }
    auto *flow = new FlowLayout(Space::s, Space::s, content);
    flow->setContentsMargins(Space::m, Space::m, Space::m, Space::m);
    const QList<QWidget *> made = assemble(
        m_presentation.composer().panelPromptChips(), false, false, 0, [this] { closeAllPrompts(); }, content);
    // Shown now: a child added to an open popover stays hidden until told, and the height below
    // counts only shown chips.
    for (QWidget *slot : made) {
        flow->addWidget(slot);
        slot->show();
    }
    m_popover->fitHeight();
}

void QuickPromptsBar::requestDeletion(const QuickPrompt &prompt)
{
    // A new request replaces an open one: the pending prompt is overwritten and the earlier box is
    // scheduled for deletion.
    m_pendingDeletion = prompt;
    if (m_confirmation)
        m_confirmation->deleteLater();
    auto *box = new QMessageBox(this);
    m_confirmation = box;
    box->setObjectName(u"prompt.deleteConfirmation"_s);
    box->setIcon(QMessageBox::Warning);
    // The title can be the user's own text, so it is shown literally, with no markup interpreted.
    box->setTextFormat(Qt::PlainText);
    box->setText(QuickPromptsRules::deleteTitle(prompt.title));
    box->setInformativeText(QuickPromptsRules::deleteMessage());
    QPushButton *remove = box->addButton(QuickPromptsRules::deleteConfirm(), QMessageBox::DestructiveRole);
    remove->setObjectName(u"prompt.deleteConfirmation.delete"_s);
    QPushButton *cancel = box->addButton(QMessageBox::Cancel);
    cancel->setObjectName(u"prompt.deleteConfirmation.cancel"_s);
    // Return and Escape both lead to Cancel, so a stray key press deletes nothing.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setWindowModality(Qt::WindowModal);
    // Copied because the handler runs after this method has returned, when the prompt reference
    // may no longer be valid.
    const QString id = prompt.id;
    connect(box, &QMessageBox::finished, this, [this, box, remove, id] {
        // The clicked button is compared, because the result code of a message box with custom
        // buttons is not meaningful by itself.
        const bool confirmed = box->clickedButton() == remove;
        m_pendingDeletion.reset();
        // A newer request may have put its own box here, and that pointer must stay.
        if (m_confirmation == box)
            m_confirmation = nullptr;
        box->deleteLater();
        // Deleting a prompt gone meanwhile removes nothing.
        if (confirmed)
            m_presentation.composer().deleteCustomPrompt(id);
    });
    // Returns at once without a nested event loop; the answer arrives through finished.
    box->open();
}

} // namespace velmora

#include "moc_QuickPromptsBar.cpp"
