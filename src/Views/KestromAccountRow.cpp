/*
 * Shows the account's title and symbol in a settings card, with a sign-in button, a sign-out
 * button or a note that neither is available. All these widgets are created once, and update()
 * switches their visibility from the facade's current state. Clicks leave the row as its own
 * signals and change nothing here; the display moves when the facade reports a change.
 */
#include "Views/KestromAccountRow.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Theme.h"
#include "Presentation/AccountPrivacyRules.h"
#include "Presentation/AccountPrivacySettingsFacade.h"
#include "Views/SettingsRows.h"
#include "Views/ThemedWidgets.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

KestromAccountRow::KestromAccountRow(AccountPrivacySettingsFacade &facade, QWidget *parent)
    : QWidget(parent)
    , m_facade(facade)
    , m_signedInLabel(new SettingLabel(QString(), AccountPrivacyRules::accountSymbol(true)))
    , m_signedOutLabel(new SettingLabel(QString(), AccountPrivacyRules::accountSymbol(false)))
    , m_unavailable(new ThemedLabel(u"Unavailable in this build"_s, Typo::caption, Theme::inkTertiary))
    , m_signOut(new StyledButton(QuietButtonStyle {}, u"Sign out"_s, u"settings.account.sign-out"_s))
    , m_signIn(new StyledButton(QuietButtonStyle { .prominent = true }, u"Sign in"_s, u"settings.account.sign-in"_s))
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *card = new SettingsRow;
    card->row()->setSpacing(Space::s);
    card->row()->addWidget(m_signedInLabel);
    card->row()->addWidget(m_signedOutLabel);
    // The stretch keeps the labels at the leading edge and pushes the note and buttons to the
    // trailing one.
    card->row()->addStretch();
    card->row()->addWidget(m_unavailable);
    card->row()->addWidget(m_signOut);
    card->row()->addWidget(m_signIn);
    outer->addWidget(card);
    connect(m_signOut, &QAbstractButton::clicked, this, &KestromAccountRow::signOutRequested);
    connect(m_signIn, &QAbstractButton::clicked, this, &KestromAccountRow::signInRequested);
    connect(&facade, &AccountPrivacySettingsFacade::signedInChanged, this, &KestromAccountRow::update);
    connect(&facade, &AccountPrivacySettingsFacade::accountTitleChanged, this, &KestromAccountRow::update);
    connect(&facade, &AccountPrivacySettingsFacade::backendAvailableChanged, this, &KestromAccountRow::update);
    // The facade's signals report later changes, so the first state has to be read here.
    update();
}

KestromAccountRow::~KestromAccountRow() = default;

// Rereads the whole state whichever signal arrived, so the order of the facade's signals doesn't
// matter. The name hides QWidget::update(), so an unqualified call here refreshes the contents and
// is not a repaint request.
void KestromAccountRow::update()
{
    const bool connected = m_facade.signedIn();
    m_signedInLabel->setTitle(m_facade.accountTitle());
    m_signedOutLabel->setTitle(m_facade.accountTitle());
    m_signedInLabel->setVisible(connected);
    m_signedOutLabel->setVisible(!connected);
    const AccountPrivacyRules::AccountControl control
        = AccountPrivacyRules::accountControl(m_facade.backendAvailable(), connected);
    // One control value drives all three comparisons, so no two of these widgets are shown
    // together.
    m_unavailable->setVisible(control == AccountPrivacyRules::AccountControl::unavailable);
    m_signOut->setVisible(control == AccountPrivacyRules::AccountControl::signOut);
    m_signIn->setVisible(control == AccountPrivacyRules::AccountControl::signIn);
}

} // namespace velmora

#include "moc_KestromAccountRow.cpp"
