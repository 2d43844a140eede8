#pragma once

#include <QWidget>

namespace velmora {

class AccountPrivacySettingsFacade;
class SettingLabel;
class StyledButton;
class ThemedLabel;

// The account row: signed in (with the address) or not, and the one action that fits. Sign in
// only asks the page to present the sign-in sheet.
class KestromAccountRow final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(KestromAccountRow)

public:
    explicit KestromAccountRow(AccountPrivacySettingsFacade &facade, QWidget *parent = nullptr);
    ~KestromAccountRow() override;

Q_SIGNALS:
    void signInRequested();
    void signOutRequested();

private:
    void update();

    AccountPrivacySettingsFacade &m_facade;
    SettingLabel *m_signedInLabel;
    SettingLabel *m_signedOutLabel;
    ThemedLabel *m_unavailable;
    StyledButton *m_signOut;
    StyledButton *m_signIn;
};

} // namespace velmora
