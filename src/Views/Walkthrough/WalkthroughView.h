#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QShortcut;

namespace velmora {

class StyledButton;
struct WalkthroughStep;

namespace walkthrough_view {
class AnnotatedWireframe;
class ProgressTicks;
} // namespace walkthrough_view

// The sheet's content that explains the main window's panels one step at a time: a header with
// the step's title, its schematic with pinned notes, progress ticks and the buttons. Return moves
// on (or finishes on the last step), the left arrow goes back, Escape skips.
class WalkthroughView final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WalkthroughView)

public:
    // `onSkip`, when absent, falls back to `onFinish`; `onShown` hears each appearance.
    explicit WalkthroughView(std::function<void()> onFinish, std::function<void()> onSkip = {},
        std::function<void()> onShown = {}, QWidget *parent = nullptr);
    ~WalkthroughView() override;

    int index() const { return m_index; }
    const WalkthroughStep &step() const;
    // Cross-fades run only once the view has been shown; a view drawn for a picture switches at once.
    void setAnimated(bool animated) { m_animated = animated; }
    // Moves to `index` at once (clamped to the steps), as the buttons would.
    void showStep(int index);

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void advance();
    void goBack();
    void skip();
    void refresh(bool fade);

    std::function<void()> m_onFinish;
    std::function<void()> m_onSkip;
    std::function<void()> m_onShown;
    int m_index = 0;
    bool m_animated = true;
    QLabel *m_symbol;
    QLabel *m_title;
    QLabel *m_kicker;
    walkthrough_view::AnnotatedWireframe *m_area;
    walkthrough_view::ProgressTicks *m_ticks;
    StyledButton *m_back;
    StyledButton *m_primary;
    QShortcut *m_backKey;
};

} // namespace velmora
