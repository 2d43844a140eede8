#pragma once

#include "Models/QuickPrompt.h"
#include "Views/ThemedWidgets.h"

#include <QWidget>

#include <functional>
#include <optional>

namespace velmora {

class FlowLayout;
class Presentation;

// The wrapping bar of quick-prompt chips: a tap runs the prompt, a chip's context menu opens it
// in the prompt editor, and the trailing "+" starts a new prompt.
class QuickPromptsBar final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QuickPromptsBar)

public:
    QuickPromptsBar(Presentation &presentation, std::function<void()> onNewPrompt,
        std::function<void(const QuickPrompt &)> onEditPrompt, std::optional<int> rowCap, QWidget *parent = nullptr);
    ~QuickPromptsBar() override;

    std::optional<int> rowCap() const { return m_rowCap; }

private:
    void rebuild();

    Presentation &m_presentation;
    std::function<void()> m_onNewPrompt;
    std::function<void(const QuickPrompt &)> m_onEditPrompt;
    std::optional<int> m_rowCap;
    FlowLayout *m_flow;
    Notifiers m_notifiers;
};

} // namespace velmora
