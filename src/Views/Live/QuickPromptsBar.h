#pragma once

#include "Models/QuickPrompt.h"
#include "Presentation/QuickPromptRules.h"
#include "Views/ThemedWidgets.h"

#include <QFrame>
#include <QWidget>

#include <functional>
#include <optional>

class QMessageBox;
class QScrollArea;

namespace velmora {

class AllPromptsChip;
class ChipRowsLayout;
class ChipSlot;
class FoldToggleChip;
class NewPromptChip;
class Presentation;
class PromptChip;

// The popover of every prompt, over the capped bar; tells when it closes.
class AllPromptsPopover final : public QFrame
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AllPromptsPopover)

public:
    explicit AllPromptsPopover(QWidget *parent = nullptr);
    ~AllPromptsPopover() override;

    QWidget *content() const { return m_content; }
    // Fits the height to the content, up to the popover's maximum.
    void fitHeight();

Q_SIGNALS:
    void closed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QScrollArea *m_scroll;
    QWidget *m_content;
};

// The one-tap prompts as chips that run them through the store. With a row cap: the prompts the
// store picks for the moment as compact chips in at most that many rows, the new-prompt chip and
// "All prompts", which opens a popover with every prompt. Without: every prompt in wrapping rows,
// folded to 16 chips. A custom prompt's chip offers "Edit" and "Delete"; deleting asks first.
class QuickPromptsBar final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QuickPromptsBar)

public:
    QuickPromptsBar(Presentation &presentation, std::function<void()> onNewPrompt,
        std::function<void(const QuickPrompt &)> onEditPrompt, std::optional<int> rowCap, QWidget *parent = nullptr);
    ~QuickPromptsBar() override;

    std::optional<int> rowCap() const { return m_rowCap; }
    bool expanded() const { return m_expanded; }
    bool showsAllPrompts() const { return m_popover && m_popover->isVisible(); }
    const std::optional<QuickPrompt> &pendingPromptDeletion() const { return m_pendingDeletion; }

    // The prompt chips of the rows, in order, hidden ones included.
    QList<PromptChip *> promptChips() const;
    // The slots of the prompt chips left showing under the row cap, in order.
    QList<QWidget *> shownChips() const;
    QWidget *rows() const { return m_rows; }
    // The rows' layout in capped mode; none without a cap.
    ChipRowsLayout *rowsLayout() const { return m_rowsLayout; }
    NewPromptChip *newPromptChip() const { return m_newPrompt; }
    AllPromptsChip *allPromptsChip() const { return m_allPrompts; }
    FoldToggleChip *foldToggle() const { return m_fold; }
    AllPromptsPopover *allPromptsPopover() const { return m_popover; }
    // The open deletion confirmation, if any.
    QMessageBox *deletionConfirmation() const { return m_confirmation; }

    void openAllPrompts();
    void closeAllPrompts();
    // Asks whether to delete the custom prompt; only the confirmation's delete button deletes.
    void requestDeletion(const QuickPrompt &prompt);

private:
    void rebuild();
    void rebuildPopover();
    // The chips for built-ins and customs, the new-prompt chip, and the fold toggle when asked.
    QList<QWidget *> assemble(const QList<PromptChipModel> &chips, bool compact, bool withFold, qint64 hiddenCount,
        std::function<void()> afterRun, QWidget *parent);

    Presentation &m_presentation;
    std::function<void()> m_onNewPrompt;
    std::function<void(const QuickPrompt &)> m_onEditPrompt;
    std::optional<int> m_rowCap;
    bool m_expanded = false;
    std::optional<QuickPrompt> m_pendingDeletion;
    QList<PromptChipModel> m_shownModels;
    bool m_shownExpanded = false;
    qint64 m_shownHidden = 0;
    QWidget *m_rows = nullptr;
    ChipRowsLayout *m_rowsLayout = nullptr;
    QList<ChipSlot *> m_promptSlots;
    NewPromptChip *m_newPrompt = nullptr;
    AllPromptsChip *m_allPrompts = nullptr;
    FoldToggleChip *m_fold = nullptr;
    AllPromptsPopover *m_popover = nullptr;
    QMessageBox *m_confirmation = nullptr;
    Notifiers m_notifiers;
};

} // namespace velmora
