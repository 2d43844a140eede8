#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>

class QAction;
class QDialog;
class QMenu;

namespace velmora {

class Presentation;
class SignInSheet;
class StatusDot;
class StyledButton;
class ThemedLabel;

// The home screen's status and account bar: a status chip while the recording changes state, is
// paused or in trouble, the account control and the settings button.
class SidebarFooter final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SidebarFooter)

public:
    explicit SidebarFooter(Presentation &presentation, QWidget *parent = nullptr);
    ~SidebarFooter() override;

    // Whether account controls are offered at all; none: when the account backend is configured.
    void setAccountAvailable(std::optional<bool> available);

    QWidget *statusChip() const { return m_chip; }
    ThemedLabel *statusText() const { return m_chipText; }
    StyledButton *signInButton() const { return m_signIn; }
    StyledButton *accountButton() const { return m_account; }
    QMenu *accountMenu() const { return m_menu; }
    QAction *signOutAction() const { return m_signOut; }
    StyledButton *settingsButton() const { return m_settings; }
    // The sign-in sheet while it is open.
    SignInSheet *signInSheet() const;
    // Which dot the chip shows: the caution (amber) one or the danger one.
    bool chipShowsDanger() const;

private:
    void follow();
    void presentSignIn();
    void openSettings();

    Presentation &m_presentation;
    std::optional<bool> m_accountAvailable;
    QWidget *m_chip;
    StatusDot *m_cautionDot;
    StatusDot *m_dangerDot;
    ThemedLabel *m_chipText;
    StyledButton *m_signIn;
    StyledButton *m_account;
    QMenu *m_menu;
    QAction *m_menuTitle;
    QAction *m_signOut;
    StyledButton *m_settings;
    QPointer<QDialog> m_sheet;
};

} // namespace velmora
