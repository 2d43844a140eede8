/*
 * Builds the account and privacy settings page and keeps it in step with the settings facade and
 * the account facade. The constructor makes the sections once, top to bottom, then connects facade
 * signals to a few update methods that read the facades afresh and set texts, visibility and
 * enabled states. Control runs the other way through clicks and toggles: harmless ones call a
 * facade directly, destructive ones pass through a shared confirmation box first. Widgets that an
 * update method touches must exist before it first runs, so building comes before connecting and
 * filling. Stored values are put into switches and fields without being reported back as user
 * edits.
 */
#include "Views/AccountPrivacyTab.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Theme.h"
#include "Platform/PlatformWording.h"
#include "Presentation/AccountFacade.h"
#include "Presentation/AccountPrivacyRules.h"
#include "Presentation/AccountPrivacySettingsFacade.h"
#include "Presentation/ConnectedAppsSettingsFacade.h"
#include "Presentation/Presentation.h"
#include "Views/KestromAccountRow.h"
#include "Views/MemoryServerSection.h"
#include "Views/SignInSheet.h"
#include "Views/ThemedWidgets.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Returns a label without a parent; the row or layout it is added to takes ownership, so a caller
// must place it somewhere.
ThemedLabel *accountPrivacyCaption(const QString &text)
{
    auto *label = new ThemedLabel(text, Typo::caption, Theme::inkTertiary);
    label->setWordWrap(true);
    return label;
}

// The default chooser for the diagnostics file. The dialog starts in the home folder with the
// proposed name filled in and blocks until it is closed; cancelling gives an empty string, which
// exportBundle hands on unchanged.
QString accountPrivacySaveLocation(QWidget *parent, const QString &proposedName)
{
    return QFileDialog::getSaveFileName(
        parent, u"Export diagnostics bundle"_s, QDir(QDir::homePath()).filePath(proposedName), u"JSON (*.json)"_s);
}

} // namespace

// The order matters: the build methods assign the member pointers, the connections then name
// methods that dereference them, and the update calls at the end fill in what the sections left
// blank. A new section whose state changes needs all three parts.
AccountPrivacyTab::AccountPrivacyTab(Presentation &presentation, QWidget *parent)
    : SettingsPage(SettingsPage::standardWidth, parent)
    , m_presentation(presentation)
    , m_facade(presentation.accountPrivacySettings())
    , m_chooseBundleFile(accountPrivacySaveLocation)
{
    setObjectName(u"settings.account"_s);
    addSection(buildAccountSection());
    addSection(buildImportedHistorySection());
    // Development builds only; a distribution build puts nothing in its place.
    if (ConnectedAppsSettingsFacade::memoryServerSectionAvailable())
        addSection(new MemoryServerSection(presentation.connectedAppsSettings()));
    addSection(buildSupportSection());
    addSection(buildConsentSection());
    addSection(buildRedactionSection());
    const QString computer = PlatformWording::thisComputer();
    addSection(new SettingsSection(u"Where your data goes"_s,
        u"Transcription runs on "_s + computer
            + u" by default. Transcript excerpts are sent to the AI provider behind your selected model only when you "
              u"run an AI action — the provider list shows each model's vendor. Nothing is used for advertising or "
              u"sold."_s));
    addSection(buildAnalyticsSection());

    // Shortens the connections that run a parameterless update method. With the tab as receiver,
    // Qt drops each connection when the tab is destroyed, so a facade that lives longer does not
    // call into a deleted page.
    const auto follow
        = [this](auto signal, void (AccountPrivacyTab::*update)()) { connect(&m_facade, signal, this, update); };
    follow(&AccountPrivacySettingsFacade::signedInChanged, &AccountPrivacyTab::updateAccount);
    follow(&AccountPrivacySettingsFacade::deletionReasonChanged, &AccountPrivacyTab::updateAccount);
    follow(&AccountPrivacySettingsFacade::syncedCopiesReasonChanged, &AccountPrivacyTab::updateAccount);
    follow(&AccountPrivacySettingsFacade::deletingSyncedMeetingsChanged, &AccountPrivacyTab::updateAccount);
    follow(&AccountPrivacySettingsFacade::syncedMeetingNoticeChanged, &AccountPrivacyTab::updateAccount);
    follow(&AccountPrivacySettingsFacade::sessionLiveChanged, &AccountPrivacyTab::updateAccount);
    // The same signal is followed twice because a live session affects two groups of controls: the
    // deletion buttons in updateAccount and the undo button in updateHistory.
    follow(&AccountPrivacySettingsFacade::sessionLiveChanged, &AccountPrivacyTab::updateHistory);
    follow(&AccountPrivacySettingsFacade::historyLoadedChanged, &AccountPrivacyTab::updateHistory);
    follow(&AccountPrivacySettingsFacade::archivedConversationsChanged, &AccountPrivacyTab::updateHistory);
    follow(&AccountPrivacySettingsFacade::lastImportTextChanged, &AccountPrivacyTab::updateHistory);
    follow(&AccountPrivacySettingsFacade::consentAffirmedChanged, &AccountPrivacyTab::updateConsent);
    follow(&AccountPrivacySettingsFacade::redactionSummaryChanged, &AccountPrivacyTab::updateRedactionSummary);
    connect(&m_facade, &AccountPrivacySettingsFacade::exportingBundleChanged, this, [this] {
        m_exportBundle->setEnabled(!m_facade.exportingBundle());
        m_exportBundle->setText(m_facade.exportingBundle() ? u"Exporting…"_s : u"Export…"_s);
    });
    // The signals report changes only, so the state that already holds has to be read once here.
    // Without these calls the captions and reasons would stay empty, and rows meant to be hidden
    // would show until the first change.
    updateAccount();
    updateHistory();
    updateConsent();
    updateRedactionSummary();
}

AccountPrivacyTab::~AccountPrivacyTab() = default;

// Replaces the save dialog, for instance to supply a path without showing one. The chooser gets
// the tab as parent and the proposed file name, and returns the path. exportBundle calls it
// without checking it, so it must be callable.
void AccountPrivacyTab::setSupportBundleLocation(FileChooser chooser)
{
    m_chooseBundleFile = std::move(chooser);
}

// Runs each time the page is shown, not just the first time, so settings and history are asked for
// again on every visit. The base class handles the event first.
void AccountPrivacyTab::showEvent(QShowEvent *event)
{
    SettingsPage::showEvent(event);
    // Another screen may have changed these while the page was away.
    {
        // Without the blocker, setting the switch would emit toggled, and the handler from
        // buildAnalyticsSection would write the value just read back as if the user had chosen it.
        const QSignalBlocker blocker(m_shareAnalytics);
        m_shareAnalytics->setChecked(m_facade.storedShareAnalytics());
    }
    // The blocked signal also skipped the handler that normally updates the forwarding switch and
    // its caption, so that is done by hand, after the new switch state is in place.
    updateForwarding();
    m_presentation.account().checkDeletionLedger();
    // What the two reloads change reaches the widgets through the signals connected in the
    // constructor, which is why no update method is called after them.
    m_facade.reloadSettings();
    m_facade.reloadHistory();
}

// Lays out the account rows with blank reasons and notices; updateAccount supplies the texts and
// decides what is shown and enabled. Buttons that delete or reset something go through ask, while
// signing in, signing out and refreshing the sign-in act on the click.
QWidget *AccountPrivacyTab::buildAccountSection()
{
    m_accountSection = new SettingsSection(u"Account"_s, QString());
    auto *account = new KestromAccountRow(m_facade);
    connect(account, &KestromAccountRow::signInRequested, this, &AccountPrivacyTab::presentSignIn);
    // A refusal shows as the store's error.
    connect(account, &KestromAccountRow::signOutRequested, this, [this] { m_presentation.account().signOut(); });
    m_accountSection->addRow(account);

    // Deletion is offered for a session with its stable identity; an e-mail-only one refreshes first.
    AccountFacade &facade = m_presentation.account();
    m_deleteAccount
        = new StyledButton(QuietButtonStyle { .prominent = true }, u"Delete…"_s, u"settings.account.delete"_s);
    // The click only opens the question; deleteAccount runs if the destructive button is chosen
    // there. The lambdas refer to the account facade itself, not to a copy, so the presentation
    // that hands it out has to outlive this tab.
    connect(m_deleteAccount, &QAbstractButton::clicked, this, [this, &facade] {
        ask(u"settings.account.delete.confirm"_s, u"Delete your account?"_s,
            u"This permanently deletes your Brindove account and what it keeps on the server, synced meeting copies "
            u"included, and signs you out. Meetings saved on "_s
                + PlatformWording::thisComputer() + u" are not affected."_s,
            u"Delete account and all data"_s, [&facade] { facade.deleteAccount(); });
    });
    m_refreshIdentity
        = new StyledButton(QuietButtonStyle {}, u"Refresh sign-in"_s, u"settings.account.delete.refresh-identity"_s);
    connect(m_refreshIdentity, &QAbstractButton::clicked, &facade, &AccountFacade::refreshAccountIdentityForDeletion);
    // Both buttons share one trailing widget because the row takes a single control. Hiding the
    // refresh button lets the layout close the gap, leaving the delete button alone at the end.
    auto *deleteControls = new QWidget;
    auto *deleteLayout = new QHBoxLayout(deleteControls);
    deleteLayout->setContentsMargins(0, 0, 0, 0);
    deleteLayout->addWidget(m_refreshIdentity);
    deleteLayout->addWidget(m_deleteAccount);
    // SettingsRow::explained stores its explanation label in m_deletionReason through the pointer
    // argument. The member is therefore usable only after this statement, which is why its object
    // name is set below and not earlier.
    m_accountSection->addRow(new SettingsRow(
        SettingsRow::explained(new SettingLabel(u"Delete account"_s, u"trash"_s), QString(), &m_deletionReason),
        deleteControls));
    m_deletionReason->setObjectName(u"settings.account.delete.reason"_s);

    // A record that no longer reads, offered its confirmed reset: a row shown only while it is needed.
    struct ResetOffer
    {
        // The id is the stem of several names. With "settings.account.delete.reset-record" for the
        // button, the box is named with ".confirm" added, and its buttons end in ".confirm.action"
        // and ".confirm.cancel". Changing an id changes all of them.
        QString id, question, consequence, confirm, label, explanation;
        std::function<void()> reset;
    };
    // Makes the row, adds it to the account section and returns it so that updateAccount can show
    // or hide it as a whole. The click handler copies the offer, because the temporary passed in
    // is gone long before anyone clicks.
    const auto resetRow = [this](const ResetOffer &offer) {
        auto *button = new StyledButton(QuietButtonStyle { .prominent = true }, u"Reset…"_s, offer.id);
        connect(button, &QAbstractButton::clicked, this, [this, offer] {
            ask(offer.id + u".confirm"_s, offer.question, offer.consequence, offer.confirm, offer.reset);
        });
        auto *row = new SettingsRow(
            SettingsRow::explained(new SettingLabel(offer.label, u"exclamationmark.triangle"_s), offer.explanation),
            button);
        m_accountSection->addRow(row);
        return row;
    };
    // A damaged deletion record blocks recording and deletion until the user resets it.
    m_resetLedgerRow = resetRow({ u"settings.account.delete.reset-record"_s, u"Reset the account deletion record?"_s,
        u"Brindove can't read its record of unfinished account deletions, so recording and account deletion stay "
        u"blocked. Resetting removes the damaged record. A deletion that was under way is forgotten: if you asked "
        u"to delete your account, ask again afterwards."_s,
        u"Reset record"_s, u"Deletion record damaged"_s,
        u"Recording stays blocked until the damaged record is reset."_s,
        [&facade] { facade.resetDamagedDeletionLedger(); } });
    // An unreadable saved-call deletion journal hides the history until the user resets it.
    m_resetJournalRow = resetRow({ u"settings.account.reset-deletion-journal"_s,
        u"Reset the saved-call deletion journal?"_s,
        u"Brindove can't read its journal of deleted calls, so History and meeting sync stay hidden. Resetting keeps "
        u"the unreadable journal as a file beside the new one and starts an empty journal. Calls whose deletion was "
        u"unfinished may show again, and synced copies you deleted may stay on your account: delete them again "
        u"afterwards."_s,
        u"Reset journal"_s, u"Deletion journal unreadable"_s,
        u"History and meeting sync stay hidden until the journal is reset."_s,
        [&facade] { facade.resetUnreadableDeletionJournal(); } });
    // The braced list works because these signals share one pointer type. A signal with different
    // parameters would not fit in the list and would need its own connect. All of them lead to the
    // same full refresh, so it does not matter which one fired.
    for (auto signal : { &AccountFacade::accountDeletionOfferedChanged,
             &AccountFacade::accountIdentityRefreshOfferedChanged, &AccountFacade::deletionLedgerResetOfferedChanged,
             &AccountFacade::deletionJournalResetOfferedChanged, &AccountFacade::accountDeletionInProgressChanged,
             &AccountFacade::accountDeletionIdentityRefreshInProgressChanged })
        connect(&facade, signal, this, &AccountPrivacyTab::updateAccount);

    m_syncedDelete = new StyledButton(
        QuietButtonStyle { .prominent = true }, u"Delete…"_s, u"settings.account.delete-synced-meetings"_s);
    // The texts are put together on the click, and the deletion starts from the confirmation.
    // While it runs, updateAccount shows the button as disabled with its progress text.
    connect(m_syncedDelete, &QAbstractButton::clicked, this, [this] {
        const QString computer = PlatformWording::thisComputer();
        ask(u"settings.account.delete-synced-meetings.confirm"_s, u"Delete all synced meeting copies?"_s,
            u"This removes meeting transcripts from your Brindove account, including copies uploaded by "_s
                + PlatformWording::anotherComputer() + u". History on "_s + computer
                + u" stays. New meetings can still sync while account sync is on."_s,
            u"Delete synced copies"_s, [this] { m_facade.deleteSyncedMeetings(); });
    });
    // As with the account deletion row, the explanation label is created inside explained and
    // stored through the pointer, so m_syncedReason can be used only from the next statement on.
    m_accountSection->addRow(new SettingsRow(
        SettingsRow::explained(
            new SettingLabel(u"Synced meeting copies"_s, u"externaldrive.badge.xmark"_s), QString(), &m_syncedReason),
        m_syncedDelete));
    m_syncedReason->setObjectName(u"settings.account.delete-synced-meetings.reason"_s);
    m_syncedNotice = accountPrivacyCaption(QString());
    // The notice is text from the facade, shown as it is: characters that look like markup appear
    // literally and are not rendered as rich text.
    m_syncedNotice->setTextFormat(Qt::PlainText);
    m_accountSection->addRow(m_syncedNotice);
    return m_accountSection;
}

// Creates the archive and last-import rows with empty labels. updateHistory fills them in and
// hides what does not apply, so nothing here depends on whether the history has loaded yet.
QWidget *AccountPrivacyTab::buildImportedHistorySection()
{
    auto *section = new SettingsSection(u"Imported history"_s,
        u"Meetings and chats brought in from other tools stay on "_s + PlatformWording::thisComputer()
            + u". Imported calls sync like recorded ones only when meeting sync is on; archived chats never sync."_s);

    auto *archive = new SettingsRow;
    archive->row()->addWidget(new SettingLabel(u"Chat archive"_s, u"archivebox"_s));
    archive->row()->addStretch();
    m_archiveCount = new ThemedLabel(QString(), Typo::caption, Theme::inkTertiary);
    m_archiveCount->setObjectName(u"settings.import.chat-archive-count"_s);
    archive->row()->addWidget(m_archiveCount);
    m_archiveDelete = new StyledButton(
        QuietButtonStyle { .prominent = true }, u"Delete…"_s, u"settings.import.delete-chat-archive"_s);
    // The archive is deleted only from the confirmation. The count and the button then follow
    // archivedConversationsChanged; this handler does not touch them itself.
    connect(m_archiveDelete, &QAbstractButton::clicked, this, [this] {
        ask(u"settings.import.delete-chat-archive.confirm"_s, u"Delete every archived conversation?"_s,
            u"Removes the ChatGPT and Claude conversations imported to "_s + PlatformWording::thisComputer()
                + u". Your exports are unchanged."_s,
            u"Delete archive"_s, [this] { m_facade.deleteChatArchive(); });
    });
    archive->row()->addWidget(m_archiveDelete);
    section->addRow(archive);

    auto *lastImport = new SettingsRow;
    lastImport->row()->addWidget(new SettingLabel(u"Last import"_s, u"square.and.arrow.down.on.square"_s));
    lastImport->row()->addStretch();
    m_lastImportText = new ThemedLabel(QString(), Typo::caption, Theme::inkTertiary);
    // The import text comes from the facade and may hold any characters, so it is kept from being
    // read as rich text.
    m_lastImportText->setTextFormat(Qt::PlainText);
    m_lastImportText->setObjectName(u"settings.import.last-import"_s);
    lastImport->row()->addWidget(m_lastImportText);
    m_undoImport = new StyledButton(QuietButtonStyle { .prominent = true }, u"Undo"_s, u"settings.import.undo-last"_s);
    connect(m_undoImport, &QAbstractButton::clicked, this, [this] {
        ask(u"settings.import.undo-last.confirm"_s, u"Undo the last import?"_s,
            u"This removes the calls it brought in, puts back the calls it merged into as they were, and removes "
            u"its archived chats. Calls you changed since are kept."_s,
            u"Undo import"_s, [this] { m_facade.undoLastImport(); });
    });
    lastImport->row()->addWidget(m_undoImport);
    // The whole row is kept, not just its text, so that the title, the text and the undo button
    // disappear together when there is no import to describe.
    m_lastImportRow = lastImport;
    section->addRow(lastImport);
    return section;
}

// The export button is held as a member because the constructor's handler for
// exportingBundleChanged disables it and changes its text while an export is under way. That keeps
// a second export from being started by a click.
QWidget *AccountPrivacyTab::buildSupportSection()
{
    auto *section = new SettingsSection(u"Support"_s,
        u"Export a diagnostics file for a bug report. It contains version, architecture, engine settings, and "
        u"session counts — never transcripts, documents, or tokens."_s);
    m_exportBundle = new StyledButton(QuietButtonStyle {}, u"Export…"_s, u"settings.support.exportBundle"_s);
    connect(m_exportBundle, &QAbstractButton::clicked, this, &AccountPrivacyTab::exportBundle);
    section->addRow(new SettingsRow(new SettingLabel(u"Diagnostics bundle"_s, u"stethoscope"_s), m_exportBundle));
    return section;
}

// Titles and symbols for both consent states are fetched here, by asking the rules once with true
// and once with false. Two labels are made, and updateConsent shows the one that applies; the
// caption is left empty for it to set.
QWidget *AccountPrivacyTab::buildConsentSection()
{
    m_consentSection = new SettingsSection(u"Recording consent"_s, QString());
    const AccountPrivacyRules::ConsentRow affirmed = AccountPrivacyRules::consentRow(true);
    const AccountPrivacyRules::ConsentRow missing = AccountPrivacyRules::consentRow(false);
    m_consentAffirmed = new SettingLabel(affirmed.title, affirmed.symbol);
    m_consentMissing = new SettingLabel(missing.title, missing.symbol);
    m_revokeConsent
        = new StyledButton(QuietButtonStyle {}, u"Revoke"_s, u"settings.privacy.revoke-recording-consent"_s);
    // Revoking needs no confirmation. The row does not change on the click but when the facade
    // reports consentAffirmedChanged, so it shows the state the facade holds.
    connect(
        m_revokeConsent, &QAbstractButton::clicked, &m_facade, &AccountPrivacySettingsFacade::revokeRecordingConsent);
    auto *row = new SettingsRow;
    row->row()->addWidget(m_consentAffirmed);
    row->row()->addWidget(m_consentMissing);
    row->row()->addStretch();
    row->row()->addWidget(m_revokeConsent);
    m_consentSection->addRow(row);
    return m_consentSection;
}

// Both controls are loaded from stored values before their change signals are connected, and under
// blockers as well. Moving a connect above its load must keep the blocker, or opening the page
// would count as an edit.
QWidget *AccountPrivacyTab::buildRedactionSection()
{
    auto *section = new SettingsSection(u"Remove secrets before sending"_s,
        u"Card numbers, API keys, government ID numbers and labelled credentials are stripped from anything sent to "
        u"an AI provider. Detection is structural — a card must pass a checksum, a key must carry a known prefix — "
        u"so ordinary meeting numbers like dates, prices and room numbers are left alone. A request is never "
        u"blocked: the secret is removed and the rest is sent."_s);

    m_outboundRedaction = new QCheckBox;
    m_outboundRedaction->setObjectName(u"settings.privacy.outbound-redaction"_s);
    m_outboundRedaction->setAccessibleName(u"Filter outbound requests"_s);
    {
        const QSignalBlocker blocker(m_outboundRedaction);
        m_outboundRedaction->setChecked(m_facade.storedOutboundRedaction());
    }
    connect(m_outboundRedaction, &QCheckBox::toggled, &m_facade, &AccountPrivacySettingsFacade::setOutboundRedaction);
    section->addRow(
        new SettingsRow(new SettingLabel(u"Filter outbound requests"_s, u"eye.slash"_s), m_outboundRedaction));

    auto *terms = new SettingsRow;
    auto *column = new QVBoxLayout;
    column->setSpacing(Space::xs);
    column->addWidget(new SettingLabel(u"Also remove these terms"_s, u"text.badge.minus"_s));
    column->addWidget(
        accountPrivacyCaption(u"Project code names, client names — one per line. Removed wherever they appear."_s));
    m_redactionTerms = new QPlainTextEdit;
    m_redactionTerms->setObjectName(u"settings.privacy.redaction-terms"_s);
    m_redactionTerms->setAccessibleName(u"Also remove these terms"_s);
    m_redactionTerms->setFont(Typo::font(Typo::mono));
    m_redactionTerms->setFixedHeight(64);
    {
        const QSignalBlocker blocker(m_redactionTerms);
        m_redactionTerms->setPlainText(m_facade.storedRedactionTerms());
    }
    // textChanged fires on every edit, so the facade gets the complete text each time, not just
    // the changed line, and there is no separate save step. Half-typed terms are passed on too.
    connect(m_redactionTerms, &QPlainTextEdit::textChanged, this,
        [this] { m_facade.setRedactionTerms(m_redactionTerms->toPlainText()); });
    column->addWidget(m_redactionTerms);
    terms->row()->addLayout(column, 1);
    section->addRow(terms);

    auto *summary = new SettingsRow;
    m_summaryLabel = new SettingLabel(QString(), u"checkmark.shield"_s);
    m_summaryLabel->setObjectName(u"settings.privacy.redaction-summary"_s);
    summary->row()->addWidget(m_summaryLabel);
    summary->row()->addStretch();
    // Kept so that updateRedactionSummary can hide the row, symbol included, when there is nothing
    // to report.
    m_summaryRow = summary;
    section->addRow(summary);
    return section;
}

// Two linked switches: sharing, and forwarding to third parties, which can be changed only while
// sharing is on. The section caption is chosen once, from whether a usage backend is configured at
// the time of building.
QWidget *AccountPrivacyTab::buildAnalyticsSection()
{
    auto *section = new SettingsSection(
        u"Usage analytics"_s, AccountPrivacyRules::analyticsCaption(m_facade.usageBackendConfigured()));
    m_shareAnalytics = new SettingsSwitch(u"Share anonymous usage data"_s, u"settings.privacy.analytics"_s);
    m_thirdPartyAnalytics = new SettingsSwitch(
        u"Also share with Amplitude and Google Analytics"_s, u"settings.privacy.analytics.thirdparty"_s);
    {
        const QSignalBlocker share(m_shareAnalytics);
        const QSignalBlocker forward(m_thirdPartyAnalytics);
        m_shareAnalytics->setChecked(m_facade.storedShareAnalytics());
        m_thirdPartyAnalytics->setChecked(m_facade.storedThirdPartyAnalytics());
    }
    // The facade receives the new sharing choice with the present forwarding choice and answers
    // with the forwarding value to show. Turning sharing off while forwarding is on calls
    // setShareAnalytics(false, true); if that returns false, the second switch is cleared here and
    // then disabled by updateForwarding.
    connect(m_shareAnalytics, &QAbstractButton::toggled, this, [this](bool share) {
        const bool forwarding = m_facade.setShareAnalytics(share, m_thirdPartyAnalytics->isChecked());
        // The facade already knows the value it returned. Unblocked, a change of the switch would
        // emit toggled and call setThirdPartyAnalytics as well.
        const QSignalBlocker blocker(m_thirdPartyAnalytics);
        m_thirdPartyAnalytics->setChecked(forwarding);
        updateForwarding();
    });
    connect(m_thirdPartyAnalytics, &QAbstractButton::toggled, &m_facade,
        &AccountPrivacySettingsFacade::setThirdPartyAnalytics);
    section->addRow(
        new SettingsRow(new SettingLabel(u"Share anonymous usage data"_s, u"chart.bar.xaxis"_s), m_shareAnalytics));
    section->addRow(new SettingsRow(
        SettingsRow::explained(
            new SettingLabel(u"Also share with Amplitude and Google Analytics"_s, u"arrow.up.forward.app"_s), QString(),
            &m_forwardingCaption),
        m_thirdPartyAnalytics));
    // Must follow the row above, since explained assigns m_forwardingCaption there, and must
    // follow the loading of the switches, whose state it reads.
    updateForwarding();
    return section;
}

// Reads everything anew instead of relying on which signal arrived, so it can be called at any
// time and repeatedly with the same result. It draws on two facades: the settings facade for
// reasons, notices and the live session, the account facade for what is offered and in progress.
void AccountPrivacyTab::updateAccount()
{
    m_accountSection->setCaption(AccountPrivacyRules::accountCaption(m_facade.backendAvailable(), m_facade.signedIn()));
    const AccountFacade &account = m_presentation.account();
    const bool deleting = account.accountDeletionInProgress();
    const bool refreshing = account.accountDeletionIdentityRefreshInProgress();
    const AccountPrivacyRules::DeletionRow deletion = AccountPrivacyRules::deletionRow(
        m_facade.deletionReason(), account.accountDeletionOffered(), account.accountIdentityRefreshOffered());
    m_deletionReason->setText(deletion.reason);
    m_deletionReason->setVisible(!deletion.reason.isEmpty());
    // Three conditions must hold together. If deletion is allowed and none is running but a
    // session is live, the button is disabled yet still reads "Delete…"; only a running deletion
    // changes the text.
    m_deleteAccount->setEnabled(deletion.canDelete && !deleting && !m_facade.sessionLive());
    m_deleteAccount->setText(deleting ? u"Deleting…"_s : u"Delete…"_s);
    m_refreshIdentity->setVisible(deletion.canRefreshIdentity);
    m_refreshIdentity->setEnabled(!refreshing);
    m_refreshIdentity->setText(refreshing ? u"Refreshing…"_s : u"Refresh sign-in"_s);
    m_resetLedgerRow->setVisible(account.deletionLedgerResetOffered());
    m_resetJournalRow->setVisible(account.deletionJournalResetOffered());
    const QString syncedReason = m_facade.syncedCopiesReason();
    // An empty reason is the sign that deleting synced copies is available; any text both explains
    // the block and disables the button.
    const bool syncedLive = syncedReason.isEmpty();
    m_syncedReason->setText(syncedReason);
    m_syncedReason->setVisible(!syncedLive);
    m_syncedDelete->setText(m_facade.deletingSyncedMeetings() ? u"Deleting…"_s : u"Delete…"_s);
    m_syncedDelete->setEnabled(syncedLive && !m_facade.deletingSyncedMeetings() && !m_facade.sessionLive());
    m_syncedNotice->setText(m_facade.syncedMeetingNotice());
    // The notice is shown only when no reason is, so the row does not carry an explanation of the
    // block and a result text at the same time.
    m_syncedNotice->setVisible(syncedLive && !m_facade.syncedMeetingNotice().isEmpty());
}

// Until the history has loaded, the count reads "…" and the delete button is hidden, so an unknown
// count is not mistaken for zero. Once loaded, 0 conversations gives a count text without the
// button, and 3 gives both.
void AccountPrivacyTab::updateHistory()
{
    const bool loaded = m_facade.historyLoaded();
    m_archiveCount->setText(
        loaded ? AccountPrivacyRules::chatArchiveCountText(m_facade.archivedConversations()) : u"…"_s);
    m_archiveDelete->setVisible(loaded && m_facade.archivedConversations() > 0);
    m_lastImportText->setText(m_facade.lastImportText());
    m_lastImportRow->setVisible(!m_facade.lastImportText().isEmpty());
    m_undoImport->setEnabled(!m_facade.sessionLive());
}

// canRevoke picks between the two prepared labels, so exactly one of them is shown, and the revoke
// button appears only beside the affirmed one.
void AccountPrivacyTab::updateConsent()
{
    const AccountPrivacyRules::ConsentRow row = AccountPrivacyRules::consentRow(m_facade.consentAffirmed());
    m_consentSection->setCaption(row.caption);
    m_consentAffirmed->setVisible(row.canRevoke);
    m_consentMissing->setVisible(!row.canRevoke);
    m_revokeConsent->setVisible(row.canRevoke);
}

// An empty summary hides the whole row; otherwise the symbol would stand there with no text beside
// it.
void AccountPrivacyTab::updateRedactionSummary()
{
    const QString summary = m_facade.redactionSummary();
    m_summaryLabel->setTitle(summary);
    m_summaryRow->setVisible(!summary.isEmpty());
}

// Goes by the switch on screen, not the stored setting, so callers must set the sharing switch
// first. It changes whether forwarding can be operated and the caption below it, but not whether
// forwarding is checked.
void AccountPrivacyTab::updateForwarding()
{
    const bool share = m_shareAnalytics->isChecked();
    m_thirdPartyAnalytics->setEnabled(share);
    m_forwardingCaption->setText(AccountPrivacyRules::forwardingCaption(share));
}

// Opens the sheet without waiting for it and returns at once. Since it deletes itself on closing,
// no member points to it, and each request makes a new one.
void AccountPrivacyTab::presentSignIn()
{
    auto *sheet = new SignInSheet(m_presentation, std::nullopt, std::nullopt, std::nullopt, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // The sheet goes once the account is connected.
    connect(
        &m_facade, &AccountPrivacySettingsFacade::signedInChanged, sheet, [this, sheet = QPointer<SignInSheet>(sheet)] {
            if (sheet && m_facade.signedIn())
                sheet->accept();
        });
    sheet->open();
}

// The shared confirmation for destructive actions. It returns as soon as the box is open, and
// onAccept runs later, if at all, so whatever it captures must still exist then; a reference to a
// caller's local variable would not. Cancelling or dismissing the box runs nothing.
void AccountPrivacyTab::ask(const QString &identifier, const QString &title, const QString &message,
    const QString &action, std::function<void()> onAccept)
{
    auto *box = new QMessageBox(QMessageBox::Warning, title, message, QMessageBox::NoButton, this);
    box->setObjectName(identifier);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *confirm = box->addButton(action, QMessageBox::DestructiveRole);
    confirm->setObjectName(identifier + u".action"_s);
    QPushButton *cancel = box->addButton(QMessageBox::Cancel);
    cancel->setObjectName(identifier + u".cancel"_s);
    // Pressing Enter straight away cancels, so the destructive action takes a deliberate choice.
    box->setDefaultButton(cancel);
    // The clicked button is compared by pointer because the confirm button is a custom one with no
    // standard button value. The box owns it and is also the sender, so the pointer is valid
    // whenever this runs.
    connect(box, &QMessageBox::buttonClicked, this, [confirm, onAccept = std::move(onAccept)](QAbstractButton *button) {
        if (button == confirm)
            onAccept();
    });
    box->open();
}

void AccountPrivacyTab::exportBundle()
{
    // The bundle describes the click; the panel may stay open for a while.
    const QString proposed = m_facade.beginSupportBundleExport();
    // The chooser runs first, as the argument, and the export starts once it returns. Its result
    // is passed on even when empty, so every begun export also reaches exportSupportBundle; with
    // the default dialog an empty path means the user cancelled.
    m_facade.exportSupportBundle(m_chooseBundleFile(this, proposed));
}

} // namespace velmora

#include "moc_AccountPrivacyTab.cpp"
