/*
 * Keeps at most one wanted ledger read going for the footer. Screen changes and three account or
 * ledger properties all end in follow(), which compares the present state with the key of the last
 * read and then cancels, starts or leaves things alone.
 */
#include "LedgerReadFollower.h"

#include "AccountFacade.h"
#include "DecisionsFacade.h"

namespace velmora {

LedgerReadFollower::LedgerReadFollower(DecisionsFacade &decisions, AccountFacade &account, QObject *parent)
    : QObject(parent)
    , m_decisions(decisions)
    , m_account(account)
{
    const auto follow_ = [this] { follow(); };
    // The notifiers are kept as members because a QPropertyNotifier unsubscribes when destroyed.
    m_notifiers.push_back(account.bindableSessionEpoch().addNotifier(follow_));
    m_notifiers.push_back(account.bindableSignedIn().addNotifier(follow_));
    m_notifiers.push_back(decisions.bindableLedgerConfigured().addNotifier(follow_));
}

LedgerReadFollower::~LedgerReadFollower()
{
    m_read.cancel();
}

void LedgerReadFollower::setOnScreen(bool onScreen)
{
    if (onScreen == m_onScreen)
        return;
    m_onScreen = onScreen;
    follow();
}

void LedgerReadFollower::follow()
{
    using namespace CapturedFooterRules;
    const LedgerReadTrigger now = ledgerReadTrigger(m_account.sessionEpoch(), m_account.signedIn());
    const bool wanted = m_onScreen && m_decisions.ledgerConfigured();
    if (!wanted) {
        m_read.cancel();
        // Forgetting the key lets the same account be read again when the footer returns.
        m_trigger.reset();
        return;
    }
    if (!startsLedgerRead(m_onScreen, m_decisions.ledgerConfigured(), m_trigger, now))
        return;
    m_trigger = now;
    // The store drops a read asked for while one runs: the new one waits for the cancelled one.
    const AnyTaskHandle previous = m_read;
    // The handle is copied first, since m_read is overwritten by the new read that waits on it.
    previous.cancel();
    m_read = m_decisions.startQuietLedgerRead(previous);
}

} // namespace velmora

#include "moc_LedgerReadFollower.cpp"
