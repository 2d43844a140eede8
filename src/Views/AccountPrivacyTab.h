#pragma once

#include "Views/SettingsRows.h"

#include <functional>

class QCheckBox;
class QPlainTextEdit;

namespace velmora {

class AccountPrivacySettingsFacade;
class Presentation;
class SettingLabel;
class StyledButton;
class ThemedLabel;

// The Account & Privacy page: the account, its data, imports, consent, redaction and diagnostics.
// Destructive actions ask first; the switches are seeded when the page is made and the sharing
// switch again each time it is shown.
class AccountPrivacyTab final : public SettingsPage
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AccountPrivacyTab)

public:
    explicit AccountPrivacyTab(Presentation &presentation, QWidget *parent = nullptr);
    ~AccountPrivacyTab() override;

    // Where the diagnostics bundle goes: the proposed file name in, the chosen path out (empty
    // when the user cancels). A save dialog unless replaced (tests).
    using FileChooser = std::function<QString(QWidget *parent, const QString &proposedName)>;
    void setSupportBundleLocation(FileChooser chooser);

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildAccountSection();
    QWidget *buildImportedHistorySection();
    QWidget *buildSupportSection();
    QWidget *buildConsentSection();
    QWidget *buildRedactionSection();
    QWidget *buildAnalyticsSection();

    void updateAccount();
    void updateHistory();
    void updateConsent();
    void updateRedactionSummary();
    void updateForwarding();
    void presentSignIn();
    // A question with one action button; `onAccept` runs only when that button is pressed.
    void ask(const QString &identifier, const QString &title, const QString &message, const QString &action,
        std::function<void()> onAccept);
    void exportBundle();

    Presentation &m_presentation;
    AccountPrivacySettingsFacade &m_facade;
    FileChooser m_chooseBundleFile;

    SettingsSection *m_accountSection = nullptr;
    ThemedLabel *m_deletionReason = nullptr;
    StyledButton *m_deleteAccount = nullptr;
    StyledButton *m_refreshIdentity = nullptr;
    QWidget *m_resetLedgerRow = nullptr;
    QWidget *m_resetJournalRow = nullptr;
    StyledButton *m_syncedDelete = nullptr;
    ThemedLabel *m_syncedReason = nullptr;
    ThemedLabel *m_syncedNotice = nullptr;

    ThemedLabel *m_archiveCount = nullptr;
    StyledButton *m_archiveDelete = nullptr;
    QWidget *m_lastImportRow = nullptr;
    ThemedLabel *m_lastImportText = nullptr;
    StyledButton *m_undoImport = nullptr;

    StyledButton *m_exportBundle = nullptr;

    SettingsSection *m_consentSection = nullptr;
    SettingLabel *m_consentAffirmed = nullptr;
    SettingLabel *m_consentMissing = nullptr;
    StyledButton *m_revokeConsent = nullptr;

    QCheckBox *m_outboundRedaction = nullptr;
    QPlainTextEdit *m_redactionTerms = nullptr;
    QWidget *m_summaryRow = nullptr;
    SettingLabel *m_summaryLabel = nullptr;

    SettingsSwitch *m_shareAnalytics = nullptr;
    SettingsSwitch *m_thirdPartyAnalytics = nullptr;
    ThemedLabel *m_forwardingCaption = nullptr;
};

} // namespace velmora
