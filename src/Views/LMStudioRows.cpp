/*
 * Builds the settings rows for a local model server and keeps them in step with AISettingsFacade.
 * User actions go to the facade; its change signals come back to showState and showSavedAddress,
 * which refill the widgets from the stored values. Turning the switch on, pressing Return in the
 * address field and clicking the check button all pass through confirmAddress first, which asks
 * about a host that still needs confirming. Text typed but not yet submitted lives in the field
 * alone, where it drives the warning row and nothing else.
 */
#include "Views/LMStudioRows.h"

#include "DesignSystem/ButtonStyles.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Presentation/AISettingsFacade.h"
#include "Presentation/LocalModelServerRules.h"
#include "Views/SettingsRows.h"
#include "Views/ThemedWidgets.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// The default for m_confirm. It blocks in a modal box and returns true only for the accept button,
// so Cancel, Escape and closing the box all count as a refusal.
bool askToReachLocalServerHost(QWidget *parent, const QString &host)
{
    QMessageBox box(QMessageBox::Warning, LocalModelServerRules::remoteConfirmationTitle(host),
        LocalModelServerRules::remoteConfirmationText(host), QMessageBox::Cancel, parent);
    // The host comes from an address the user typed, so the text is shown literally and never
    // interpreted as rich text.
    box.setTextFormat(Qt::PlainText);
    QPushButton *use = box.addButton(u"Use This Server"_s, QMessageBox::AcceptRole);
    // Return pressed without reading must not accept, so Cancel is the default.
    box.setDefaultButton(QMessageBox::Cancel);
    box.exec();
    return box.clickedButton() == use;
}

// A one-line field in a rounded border, in the window's ink over its own card.
class LocalServerAddressField final : public QLineEdit
{
public:
    LocalServerAddressField()
    {
        setFrame(false);
        setTextMargins(Space::s, Space::xs, Space::s, Space::xs);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        followFieldTokens(this);
        {
            // The inner scope ends this painter before QLineEdit paints, because a widget can have
            // only one active painter at a time.
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            // Half a pixel in on each side puts the 1 px pen on whole pixels: a field 220 wide
            // gets an outline from 0.5 to 219.5, which covers the outermost columns exactly.
            const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
            painter.setPen(QPen((hasFocus() ? Theme::accent : Theme::hairlineStrong).resolve(this), 1));
            painter.setBrush(Theme::surfaceSunken.resolve(this));
            painter.drawRoundedRect(box, Radius::s - 2, Radius::s - 2);
        }
        QLineEdit::paintEvent(event);
    }
};

} // namespace

LMStudioRows::LMStudioRows(AISettingsFacade &settings, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_confirm(askToReachLocalServerHost)
    , m_switch(new SettingsSwitch(u"Use a local model"_s, u"settings.ai.lmstudio.enabled"_s))
    , m_address(new LocalServerAddressField)
    , m_check(new StyledButton(
          QuietButtonStyle { false }, LocalModelServerRules::checkButtonTitle(false), u"settings.ai.lmstudio.check"_s))
    , m_status(new ThemedLabel(QString(), Typo::caption, Theme::inkSecondary))
{
    // A fresh page starts from the stored settings and the models the last check stored.
    m_settings.beginLocalServerRows();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Space::s);
    layout->addWidget(new SettingsRow(new SettingLabel(u"Use a local model"_s, u"desktopcomputer"_s), m_switch));

    m_address->setObjectName(u"settings.ai.lmstudio.url"_s);
    m_address->setAccessibleName(u"Server"_s);
    m_address->setPlaceholderText(AISettingsFacade::defaultLocalServerAddress());
    m_address->setFixedWidth(220);
    m_addressRow = new SettingsRow(new SettingLabel(u"Server"_s, u"network"_s), m_address);
    layout->addWidget(m_addressRow);

    auto *warning = new SettingsRow;
    warning->row()->addWidget(
        new SymbolView(u"exclamationmark.triangle.fill"_s, 12, Theme::amber), 0, Qt::AlignVCenter);
    auto *warningText = new ThemedLabel(LocalModelServerRules::remoteWarning(), Typo::caption, Theme::inkSecondary);
    warningText->setWordWrap(true);
    warning->row()->addWidget(warningText, 1, Qt::AlignVCenter);
    m_warningRow = warning;
    layout->addWidget(m_warningRow);

    auto *checkRow = new SettingsRow;
    checkRow->row()->addWidget(m_check, 0, Qt::AlignVCenter);
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_status->setMaximumWidth(300);
    m_status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_status->setObjectName(u"settings.ai.lmstudio.status"_s);
    checkRow->row()->addWidget(m_status, 1);
    m_checkRow = checkRow;
    layout->addWidget(m_checkRow);

    // Connected only after every row exists, because seeding the address below already fires
    // textChanged, and showTypedAddress needs m_warningRow.
    connect(m_switch, &QAbstractButton::toggled, this, &LMStudioRows::setEnabledFromSwitch);
    connect(m_address, &QLineEdit::returnPressed, this, &LMStudioRows::submitAddress);
    connect(m_address, &QLineEdit::textChanged, this, &LMStudioRows::showTypedAddress);
    // Checks the saved address, not the text in the field, so an edit that was never submitted has
    // no effect here.
    connect(m_check, &QAbstractButton::clicked, this, [this] {
        if (confirmAddress(m_settings.localServerAddress()))
            m_settings.checkLocalServer();
    });
    // The four signals share one signature, which lets a single list hold them. showState rereads
    // everything, so it does not matter which one fired.
    for (auto signal : { &AISettingsFacade::localServerEnabledChanged, &AISettingsFacade::checkingChanged,
             &AISettingsFacade::localServerProblemChanged, &AISettingsFacade::foundModelLabelsChanged })
        connect(&m_settings, signal, this, &LMStudioRows::showState);
    // Kept apart from showState so that a finished check or a flipped switch does not overwrite an
    // address still being typed.
    connect(&m_settings, &AISettingsFacade::localServerAddressChanged, this, [this] { showSavedAddress(); });
    showSavedAddress();
    showState();
}

LMStudioRows::~LMStudioRows() = default;

void LMStudioRows::showEvent(QShowEvent *event)
{
    // Each time the page comes into view the list follows the server, which may have changed models.
    m_settings.followLocalServer();
    QWidget::showEvent(event);
}

// Runs before the address is used. False means the caller must not go on with it, except in
// setEnabledFromSwitch, which ignores the answer.
bool LMStudioRows::confirmAddress(const QString &address)
{
    if (!m_settings.needsRemoteConfirmation(address))
        return true;
    const std::optional<QString> host = LocalModelServerRules::remoteHost(address);
    // An address that needs confirming but yields no host is refused without a question, as there
    // would be nothing to name in it.
    if (!host || !m_confirm(this, *host))
        return false;
    // Recorded only after a yes, so a refusal leaves the facade unchanged and the next attempt
    // asks again.
    m_settings.confirmRemoteHost(address);
    return true;
}

void LMStudioRows::setEnabledFromSwitch(bool on)
{
    // Declining leaves the switch on without a check; the facade then says why nothing was checked.
    if (on)
        confirmAddress(m_settings.localServerAddress());
    // Comes after the question, so that a confirmation is already on record when the facade is
    // switched on.
    m_settings.setLocalServerEnabled(on);
}

void LMStudioRows::submitAddress()
{
    const QString typed = m_address->text();
    // What the saved text will read as: blank is the default address.
    const QString address = typed.trimmed().isEmpty() ? AISettingsFacade::defaultLocalServerAddress() : typed.trimmed();
    // On refusal the typed text stays in the field for correction and the saved address is left as
    // it was.
    if (!confirmAddress(address))
        return;
    // The facade receives the raw text. The trimmed form above serves only the confirmation.
    m_settings.submitLocalServerAddress(typed);
}

void LMStudioRows::showSavedAddress()
{
    // When this changes the text it also emits textChanged, which brings the warning row up to
    // date.
    m_address->setText(m_settings.localServerAddress());
    // The start of an address says most about where it points.
    m_address->setCursorPosition(0);
}

void LMStudioRows::showTypedAddress()
{
    // Judges the text in the field, not the saved address, so the warning comes and goes while
    // typing, before anything is submitted.
    m_warningRow->setVisible(
        LocalModelServerRules::showsRemoteWarning(m_settings.localServerEnabled(), m_address->text()));
}

void LMStudioRows::showState()
{
    const bool enabled = m_settings.localServerEnabled();
    {
        // Without the blocker, a change made by the facade would emit toggled and run
        // setEnabledFromSwitch, which could open the confirmation box and write the value back.
        const QSignalBlocker seeding(m_switch);
        m_switch->setChecked(enabled);
    }
    m_addressRow->setVisible(enabled);
    m_checkRow->setVisible(enabled);
    // The warning depends on the enabled state as well as the text, so it is worked out again
    // here.
    showTypedAddress();
    const bool checking = m_settings.checking();
    const QString title = LocalModelServerRules::checkButtonTitle(checking);
    m_check->setText(title);
    m_check->setAccessibleName(title);
    m_check->setEnabled(!checking);
    const LocalModelServerRules::Status status = m_settings.localServerStatus();
    m_status->setText(status.text);
    m_status->setColor(status.problem ? Theme::amber : Theme::inkSecondary);
    m_status->setVisible(!status.text.isEmpty());
}

} // namespace velmora

#include "moc_LMStudioRows.cpp"
