#pragma once

#include "Models/QuickPrompt.h"

#include <QWidget>

#include <functional>

namespace velmora {

class StyledButton;

// One quick-prompt chip: the prompt's icon and title on a quiet capsule that runs it when tapped,
// its workflow as the tooltip.
class PromptChip final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PromptChip)

public:
    struct Options
    {
        QuickPrompt prompt;
        bool disabled = false;
        QString workflowSummary;
        std::function<void()> action;
    };

    explicit PromptChip(Options options, QWidget *parent = nullptr);
    ~PromptChip() override;

    const QuickPrompt &prompt() const { return m_prompt; }
    StyledButton *button() const { return m_button; }

private:
    QuickPrompt m_prompt;
    StyledButton *m_button;
};

} // namespace velmora
