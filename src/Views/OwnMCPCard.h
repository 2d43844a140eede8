#pragma once

#include <QWidget>

namespace velmora {

class StyledButton;
class ThemedLabel;

// The app's own MCP address with its copy button, and the three steps that connect an outside
// AI tool to it; in a build whose backend serves no address, what it would need instead.
class OwnMCPCard final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OwnMCPCard)

public:
    explicit OwnMCPCard(QWidget *parent = nullptr);
    OwnMCPCard(bool served, QWidget *parent);
    ~OwnMCPCard() override;

    bool copied() const { return m_copied; }
    // How long the button shows "Copied" after each press.
    static constexpr int copiedMs = 1500;

private:
    void copy();
    void follow();

    ThemedLabel *m_address;
    StyledButton *m_copy;
    bool m_copied = false;
};

} // namespace velmora
