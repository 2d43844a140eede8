#pragma once

#include <QWidget>

#include <functional>

class QLineEdit;

namespace velmora {

class AISettingsFacade;
class SettingsSwitch;
class StyledButton;
class ThemedLabel;

// The local model server: the switch, the server's address with a warning while it names another
// machine, and the connection check with what it found. A check of another machine's address is
// confirmed once per host for the session before anything is sent there.
class LMStudioRows final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LMStudioRows)

public:
    // Asks whether meeting text may go to `host`.
    using RemoteConfirmation = std::function<bool(QWidget *parent, const QString &host)>;

    explicit LMStudioRows(AISettingsFacade &settings, QWidget *parent = nullptr);
    ~LMStudioRows() override;

    void setRemoteConfirmation(RemoteConfirmation confirmation) { m_confirm = std::move(confirmation); }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void setEnabledFromSwitch(bool on);
    void submitAddress();
    // Whether `address` may be reached: loopback, confirmed before, or confirmed now.
    bool confirmAddress(const QString &address);
    void showState();
    void showSavedAddress();
    void showTypedAddress();

    AISettingsFacade &m_settings;
    RemoteConfirmation m_confirm;
    SettingsSwitch *m_switch;
    QLineEdit *m_address;
    QWidget *m_addressRow;
    QWidget *m_warningRow;
    QWidget *m_checkRow;
    StyledButton *m_check;
    ThemedLabel *m_status;
};

} // namespace velmora
