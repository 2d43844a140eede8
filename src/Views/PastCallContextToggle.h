#pragma once

#include <QWidget>

#include <functional>

namespace velmora {

class StyledButton;

// The one button that attaches a past call to the live call's context or takes it out again.
// It flips only when its embedder passes a new `attached`.
class PastCallContextToggle final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PastCallContextToggle)

public:
    PastCallContextToggle(const QString &title, bool attached, std::function<void()> action, QWidget *parent = nullptr);
    ~PastCallContextToggle() override;

    void setAttached(bool attached);
    bool attached() const { return m_attached; }
    StyledButton *button() const { return m_button; }

private:
    QString m_title;
    bool m_attached = false;
    StyledButton *m_button;
};

} // namespace velmora
