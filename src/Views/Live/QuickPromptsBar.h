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
    // The prompt chips left showing under the row cap, in order.
    QList<QWidget *> shownChips() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    // Shows the leading chips that fit in the capped rows together with the "+" button.
    void applyRowCap(int width);

    Presentation &m_presentation;
    std::function<void()> m_onNewPrompt;
    std::function<void(const QuickPrompt &)> m_onEditPrompt;
    std::optional<int> m_rowCap;
    FlowLayout *m_flow;
    QList<QWidget *> m_chips;
    QWidget *m_add = nullptr;
    Notifiers m_notifiers;
};

} // namespace velmora
