#pragma once

#include "Models/QuickPrompt.h"

#include <QWidget>

#include <functional>
#include <optional>

class QMenu;

namespace velmora {

class ChipButton;

// One quick-prompt chip: the prompt's icon, title and shortcut badge on a capsule that runs it
// when tapped, a tooltip gathering the shortcut, why it is suggested, its own tooltip and its
// workflow, and for the user's own prompts a menu to edit or delete it.
//
// The chip registers no key of its own: the Prompts menu of the main window holds the pinned
// prompts' keys, and two equal shortcuts would each cancel the other. The badge shows that key.
class PromptChip final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PromptChip)

public:
    struct Options
    {
        QuickPrompt prompt;
        std::optional<int> digit;
        bool disabled = false;
        std::function<void()> onEdit;
        std::function<void()> onDelete;
        QString workflowSummary;
        std::optional<QString> promptReason;
        bool compact = false;
        std::function<void()> action;
    };

    explicit PromptChip(Options options, QWidget *parent = nullptr);
    ~PromptChip() override;

    const QuickPrompt &prompt() const { return m_prompt; }
    std::optional<int> digit() const { return m_digit; }
    ChipButton *button() const { return m_button; }
    // The help text shown verbatim as the tooltip.
    const QString &helpText() const { return m_helpText; }
    // The context menu's items for this chip ("Edit", "Delete"); empty for a built-in prompt.
    QMenu *makeContextMenu(QWidget *parent) const;

private:
    QuickPrompt m_prompt;
    std::optional<int> m_digit;
    std::function<void()> m_onEdit;
    std::function<void()> m_onDelete;
    QString m_helpText;
    ChipButton *m_button;
};

} // namespace velmora
