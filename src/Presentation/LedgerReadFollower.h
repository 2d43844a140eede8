#pragma once

#include "Presentation/CallFooterRules.h"

#include "Platform/Async/Task.h"

#include <QObject>
#include <QPropertyNotifier>

#include <optional>
#include <vector>

namespace velmora {

class AccountFacade;
class DecisionsFacade;

// The decisions footer's own quiet read of the ledger: one task while the footer is on screen,
// keyed by the account's session epoch and whether an account is connected. A new key cancels the
// running read and starts another; leaving the screen cancels it, and so does the footer's end.
// The read runs in the store, which outlives it; the follower only holds its handle.
class LedgerReadFollower final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LedgerReadFollower)

public:
    LedgerReadFollower(DecisionsFacade &decisions, AccountFacade &account, QObject *parent = nullptr);
    ~LedgerReadFollower() override;

    void setOnScreen(bool onScreen);
    bool isOnScreen() const { return m_onScreen; }
    // The key of the read started last while on screen; none off screen.
    const std::optional<CapturedFooterRules::LedgerReadTrigger> &trigger() const { return m_trigger; }

private:
    void follow();

    DecisionsFacade &m_decisions;
    AccountFacade &m_account;
    bool m_onScreen = false;
    std::optional<CapturedFooterRules::LedgerReadTrigger> m_trigger;
    AnyTaskHandle m_read;
    std::vector<QPropertyNotifier> m_notifiers;
};

} // namespace velmora
