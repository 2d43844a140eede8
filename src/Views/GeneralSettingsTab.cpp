/*
 * Builds a settings page out of sections and keeps its controls in step with the facade that holds
 * the values. The constructor creates the sections first, then connects the facade's change
 * signals, then fills the controls through followFacade(). User input goes from a control's signal
 * to a facade setter. The facade's change signals lead back to followFacade(), which re-reads the
 * values with the controls' own signals blocked, so the loop ends there. A separate path opens,
 * replaces or closes a prompt according to the pending backlog count.
 */
#include "Views/GeneralSettingsTab.h"

#include "DesignSystem/StyledButton.h"
#include "DesignSystem/ThemedSelect.h"
#include "Presentation/GeneralSettingsFacade.h"
#include "Presentation/GeneralSettingsRules.h"
#include "Presentation/Presentation.h"
#include "Views/MeetingSyncBacklogPrompt.h"
#include "Views/SettingsTextField.h"
#include "Views/ThemedWidgets.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QSignalBlocker>

#include <type_traits>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// A picker's value: enumerations as their integer.
template<typename T> QVariant generalTabValue(const T &value)
{
    // An enumeration is stored as a plain int, so a choice whose enumerator equals 2 becomes
    // QVariant(2). The theme handler reads it back with toInt() and a cast, and followFacade()
    // selects through this same conversion. Options and selection must keep using one form to
    // match.
    if constexpr (std::is_enum_v<T>)
        return QVariant(static_cast<int>(value));
    else
        return QVariant::fromValue(value);
}

// Keeps the order of the choices. A divider entry drops its text and value, so it carries nothing
// that could be selected.
template<typename T>
QList<ThemedSelect::Option> generalTabOptions(const QList<GeneralSettingsRules::Choice<T>> &choices)
{
    QList<ThemedSelect::Option> options;
    for (const GeneralSettingsRules::Choice<T> &choice : choices)
        options.append(choice.divider ? ThemedSelect::Option::divider()
                                      : ThemedSelect::Option { choice.text, generalTabValue(choice.value) });
    return options;
}

SettingsSwitch *generalTabSwitch(const QString &name, const QString &identifier)
{
    return new SettingsSwitch(name, identifier);
}

} // namespace

// The order matters: followFacade() and its signal blockers dereference the controls without null
// checks, so all the builders must have run before it is called or can be triggered by a signal.
GeneralSettingsTab::GeneralSettingsTab(Presentation &presentation, QWidget *parent)
    : SettingsPage(SettingsPage::standardWidth, parent)
    , m_presentation(presentation)
    , m_settings(presentation.generalSettings())
    , m_settingsAlive(&presentation.generalSettings())
{
    setObjectName(u"settings.general"_s);
    // Comes before the builders because buildRole() already reads from the facade.
    m_settings.pageCreated();
    addSection(buildAppearance());
    addSection(buildSetupGuide());
    addSection(buildRole());
    addSection(buildAccount());
    addSection(buildDuringCalls());
    addSection(buildBackground());
    addSection(buildReminders());

    GeneralSettingsFacade *const settings = &m_settings;
    // The braced list compiles only while all the signals share one member-pointer type, so a
    // signal with different parameters needs its own connect. Whichever signal fires, the whole
    // page is re-read, which spares a handler for each value.
    for (const auto notify : { &GeneralSettingsFacade::appearanceChanged, &GeneralSettingsFacade::readingScaleChanged,
             &GeneralSettingsFacade::roleSelectionChanged, &GeneralSettingsFacade::customRoleChanged,
             &GeneralSettingsFacade::signedInChanged, &GeneralSettingsFacade::syncMeetingsChanged,
             &GeneralSettingsFacade::syncCaptionChanged, &GeneralSettingsFacade::uploadResultChanged,
             &GeneralSettingsFacade::callDetectionChanged, &GeneralSettingsFacade::ignoreMediaChanged,
             &GeneralSettingsFacade::idleGuardChanged, &GeneralSettingsFacade::blindSpotBannersChanged,
             &GeneralSettingsFacade::remindersChanged, &GeneralSettingsFacade::reminderMinutesChanged,
             &GeneralSettingsFacade::remindersCaptionChanged })
        connect(settings, notify, this, &GeneralSettingsTab::followFacade);
    connect(
        settings, &GeneralSettingsFacade::pendingBacklogPromptChanged, this, &GeneralSettingsTab::followBacklogPrompt);
    // The builders leave the selects without a selection and some captions empty; this first pass
    // fills them in.
    followFacade();
}

// The prompt is parented to the window rather than to this page, so it would outlive the page if
// it were not deleted here. Its answer callbacks capture `this`.
GeneralSettingsTab::~GeneralSettingsTab()
{
    // The prompt's answers call back into this page.
    delete m_backlogPrompt.data();
    // Covers a page destroyed without a hide event. After a normal hide the facade hears
    // pageDisappeared() a second time, so that call has to tolerate repeats. The reference
    // m_settings cannot be tested for null, hence the separate pointer.
    if (m_settingsAlive)
        m_settingsAlive->pageDisappeared();
}

// Null while no prompt is up.
MeetingSyncBacklogPrompt *GeneralSettingsTab::backlogPrompt() const
{
    return m_backlogPrompt;
}

void GeneralSettingsTab::showEvent(QShowEvent *event)
{
    SettingsPage::showEvent(event);
    m_settings.pageAppeared();
}

void GeneralSettingsTab::hideEvent(QHideEvent *event)
{
    SettingsPage::hideEvent(event);
    m_settings.pageDisappeared();
}

QWidget *GeneralSettingsTab::buildAppearance()
{
    auto *section = new SettingsSection(u"Appearance"_s, GeneralSettingsRules::appearanceCaption());
    // Starts with a null selection and an empty label; followFacade() sets both.
    m_theme = new ThemedSelect(u"Theme"_s, QVariant(), QString(),
        generalTabOptions(GeneralSettingsRules::themeChoices()), u"settings.general.theme"_s);
    section->addRow(new SettingsRow(new SettingLabel(u"Theme"_s, u"circle.lefthalf.filled"_s), m_theme));
    connect(m_theme, &ThemedSelect::selectionChanged, this,
        [this](const QVariant &value) { m_settings.setAppearance(static_cast<AppAppearance::Value>(value.toInt())); });

    m_readingSize = new ThemedSelect(u"Reading text size"_s, QVariant(), QString(),
        generalTabOptions(GeneralSettingsRules::readingScaleChoices()), u"settings.general.readingTextSize"_s);
    section->addRow(new SettingsRow(makeReadingSizeLabel(), m_readingSize));
    connect(m_readingSize, &ThemedSelect::selectionChanged, this,
        [this](const QVariant &value) { m_settings.setReadingScale(value.toDouble()); });
    return section;
}

QWidget *GeneralSettingsTab::buildSetupGuide()
{
    auto *section = new SettingsSection(u"Setup guide"_s, GeneralSettingsRules::setupGuideCaption());
    auto *tour = new StyledButton(QuietButtonStyle { false }, tr("Start"), u"settings.general.showTour"_s);
    section->addRow(new SettingsRow(new SettingLabel(u"Show me around"_s, u"text.book.closed"_s), tour));
    connect(tour, &QAbstractButton::clicked, &m_settings, &GeneralSettingsFacade::showTour);
    auto *audio = new StyledButton(QuietButtonStyle { false }, tr("Open"), u"settings.general.audioSetup"_s);
    section->addRow(new SettingsRow(new SettingLabel(u"Audio check"_s, u"arrow.counterclockwise"_s), audio));
    connect(audio, &QAbstractButton::clicked, &m_settings, &GeneralSettingsFacade::openAudioSetup);
    return section;
}

QWidget *GeneralSettingsTab::buildRole()
{
    auto *section = new SettingsSection(u"Tailor future answers · Optional"_s, GeneralSettingsRules::roleCaption());
    // The options are taken from rolePositions() once, here. followFacade() refreshes only the
    // selection and its label.
    m_role = new ThemedSelect(u"Your role"_s, QVariant(), QString(),
        generalTabOptions(GeneralSettingsRules::roleChoices(m_settings.rolePositions())), u"settings.general.role"_s);
    section->addRow(new SettingsRow(new SettingLabel(u"Your role"_s, u"person.text.rectangle"_s), m_role));
    connect(m_role, &ThemedSelect::selectionChanged, this,
        [this](const QVariant &value) { m_settings.setRoleSelection(value.toString()); });

    m_customRole = new SettingsTextField(u"e.g. Head of Growth at a B2B fintech startup"_s, Typo::callout,
        Theme::surfaceSunken, 30, u"settings.general.custom-role"_s, u"Custom role"_s);
    auto *customRow = new SettingsRow;
    customRow->row()->addWidget(m_customRole, 1);
    // The row is kept, not just the field, so that followFacade() can hide the whole line when the
    // selected role needs no custom text.
    m_customRoleRow = customRow;
    section->addRow(customRow);
    // Only typing writes; showing the stored text does not.
    connect(m_customRole->lineEdit(), &QLineEdit::textEdited, &m_settings, &GeneralSettingsFacade::setCustomRole);
    return section;
}

QWidget *GeneralSettingsTab::buildAccount()
{
    // The caption stays empty until followFacade() sets it, which is why the section is kept in a
    // member.
    m_account = new SettingsSection(u"Your account on the web"_s, QString());
    m_sync = generalTabSwitch(u"Sync meetings to my account"_s, u"settings.general.sync-meetings"_s);
    m_account->addRow(
        new SettingsRow(new SettingLabel(u"Sync meetings to my account"_s, u"arrow.up.to.line.circle"_s), m_sync));
    // Example: the user turns the switch on and the facade refuses. syncMeetings() is still false,
    // so followFacade() unchecks the switch, and its blocker on m_sync keeps that from calling
    // setSyncMeetings(false) in turn.
    connect(m_sync, &QAbstractButton::toggled, this, [this](bool enabled) {
        m_settings.setSyncMeetings(enabled);
        // A set refused while signed out leaves the page's value as it was: the switch goes back.
        followFacade();
    });

    m_uploadResult = new ThemedLabel(QString(), Typo::caption, Theme::inkTertiary);
    m_uploadResult->setObjectName(u"settings.general.sync-result"_s);
    auto *uploadRow = new SettingsRow;
    uploadRow->row()->addWidget(m_uploadResult, 1);
    // Kept so that the row takes no space while there is no upload result to show.
    m_uploadRow = uploadRow;
    m_account->addRow(uploadRow);
    return m_account;
}

QWidget *GeneralSettingsTab::buildDuringCalls()
{
    auto *section = new SettingsSection(u"During calls"_s, GeneralSettingsRules::duringCallsCaption());
    m_callDetection = generalTabSwitch(u"Notify me about calls"_s, u"settings.general.call-detection"_s);
    section->addRow(new SettingsRow(new SettingLabel(u"Notify me about calls"_s, u"bell.badge"_s), m_callDetection));
    // toggled also fires when code calls setChecked(), not only on a click. That is why
    // followFacade() must block the switches before it writes to them.
    connect(m_callDetection, &QAbstractButton::toggled, &m_settings, &GeneralSettingsFacade::setCallDetection);

    m_ignoreMedia = generalTabSwitch(u"Ignore music and video"_s, u"settings.general.ignore-media"_s);
    section->addRow(new SettingsRow(new SettingLabel(u"Ignore music / video"_s, u"music.note.tv"_s), m_ignoreMedia));
    connect(m_ignoreMedia, &QAbstractButton::toggled, &m_settings, &GeneralSettingsFacade::setIgnoreMedia);

    m_idleGuard = generalTabSwitch(u"Pause when no one is talking"_s, u"settings.general.idle-guard"_s);
    section->addRow(
        new SettingsRow(SettingsRow::explained(new SettingLabel(u"Pause when no one is talking"_s, u"pause.circle"_s),
                            u"Notifies after 10 minutes of silence, pauses after 20. Pausing keeps the transcript — "
                            u"resume continues the same call."_s),
            m_idleGuard));
    connect(m_idleGuard, &QAbstractButton::toggled, &m_settings, &GeneralSettingsFacade::setIdleGuard);
    return section;
}

QWidget *GeneralSettingsTab::buildBackground()
{
    auto *section = new SettingsSection(u"In the background"_s, GeneralSettingsRules::backgroundCaption());
    m_blindSpotBanners = generalTabSwitch(u"Blind-spot banners"_s, u"settings.general.blindSpotBanners"_s);
    section->addRow(new SettingsRow(new SettingLabel(u"Blind-spot banners"_s, u"bell.badge"_s), m_blindSpotBanners));
    connect(m_blindSpotBanners, &QAbstractButton::toggled, &m_settings, &GeneralSettingsFacade::setBlindSpotBanners);
    return section;
}

QWidget *GeneralSettingsTab::buildReminders()
{
    m_remindersSection = new SettingsSection(u"Before meetings"_s, QString());
    m_reminders = generalTabSwitch(u"Remind me before meetings"_s, u"settings.general.reminders"_s);
    m_remindersSection->addRow(new SettingsRow(
        new SettingLabel(u"Remind me before meetings"_s, u"bell.and.waves.left.and.right"_s), m_reminders));
    connect(m_reminders, &QAbstractButton::toggled, &m_settings, &GeneralSettingsFacade::setReminders);

    m_leadTime = new ThemedSelect(u"Meeting reminder lead time"_s, QVariant(), QString(),
        generalTabOptions(GeneralSettingsRules::reminderLeadChoices()), u"settings.general.reminder-lead-time"_s);
    m_remindersSection->addRow(new SettingsRow(new SettingLabel(u"Lead time"_s, u"clock"_s), m_leadTime));
    connect(m_leadTime, &ThemedSelect::selectionChanged, this,
        [this](const QVariant &value) { m_settings.setReminderMinutes(value.toInt()); });
    return m_remindersSection;
}

// Copies the facade's state into the controls and writes nothing back. It can run at any time
// after construction, and repeating it with unchanged values is harmless.
void GeneralSettingsTab::followFacade()
{
    // The blockers come before the first write and last until the function returns. Without them
    // each setChecked() or setSelection() could call a facade setter and re-enter this function. A
    // control added to the page needs a blocker here too.
    const QSignalBlocker blockTheme(m_theme);
    const QSignalBlocker blockReading(m_readingSize);
    const QSignalBlocker blockRole(m_role);
    const QSignalBlocker blockCustomRole(m_customRole->lineEdit());
    const QSignalBlocker blockSync(m_sync);
    const QSignalBlocker blockCallDetection(m_callDetection);
    const QSignalBlocker blockIgnoreMedia(m_ignoreMedia);
    const QSignalBlocker blockIdleGuard(m_idleGuard);
    const QSignalBlocker blockBanners(m_blindSpotBanners);
    const QSignalBlocker blockReminders(m_reminders);
    const QSignalBlocker blockLeadTime(m_leadTime);

    const AppAppearance appearance = m_settings.appearance();
    m_theme->setSelection(generalTabValue(appearance.value));
    m_theme->setSelectedLabel(GeneralSettingsRules::themeLabel(appearance));
    m_readingSize->setSelection(m_settings.readingScale());
    m_readingSize->setSelectedLabel(GeneralSettingsRules::readingScaleLabel(m_settings.readingScale()));

    const std::optional<QString> role = GeneralSettingsRules::roleFromSelection(m_settings.roleSelection());
    m_role->setSelection(m_settings.roleSelection());
    m_role->setSelectedLabel(GeneralSettingsRules::selectedRoleLabel(role, m_settings.rolePositions()));
    m_customRoleRow->setVisible(GeneralSettingsRules::showsCustomRoleField(role));
    // Typing sends the text to the facade, whose change signal leads back here. Setting identical
    // text again would move the cursor to the end and clear the undo history in mid-edit, so equal
    // text is left alone.
    if (m_customRole->lineEdit()->text() != m_settings.customRole())
        m_customRole->lineEdit()->setText(m_settings.customRole());

    const bool signedIn = m_settings.signedIn();
    m_sync->setChecked(m_settings.syncMeetings());
    m_sync->setEnabled(signedIn);
    m_sync->setToolTip(GeneralSettingsRules::syncToggleHelp(signedIn));
    m_account->setCaption(m_settings.syncCaption());
    m_uploadResult->setText(m_settings.uploadResult());
    m_uploadRow->setVisible(!m_settings.uploadResult().isEmpty());

    m_callDetection->setChecked(m_settings.callDetection());
    m_ignoreMedia->setChecked(m_settings.ignoreMedia());
    // With call detection off this switch is disabled but still shows its stored value.
    m_ignoreMedia->setEnabled(m_settings.callDetection());
    m_idleGuard->setChecked(m_settings.idleGuard());
    m_blindSpotBanners->setChecked(m_settings.blindSpotBanners());

    m_remindersSection->setCaption(m_settings.remindersCaption());
    m_reminders->setChecked(m_settings.reminders());
    m_leadTime->setSelection(m_settings.reminderMinutes());
    m_leadTime->setSelectedLabel(GeneralSettingsRules::reminderLeadLabel(m_settings.reminderMinutes()));
    // The lead time likewise keeps its selection while reminders are off and only becomes
    // unavailable.
    m_leadTime->setEnabled(m_settings.reminders());
}

// Brings the prompt in line with the pending count. With a prompt showing 5, a count of 5 changes
// nothing, 8 closes it and opens a new one for 8, and 0 closes it and opens none.
void GeneralSettingsTab::followBacklogPrompt()
{
    const int count = m_settings.pendingBacklogPrompt();
    if (count <= 0 || (m_backlogPrompt && m_backlogPrompt->count() != count)) {
        if (MeetingSyncBacklogPrompt *closing = m_backlogPrompt.data()) {
            // Cleared before the old prompt goes away, so the test below sees no prompt and a
            // replacement can be opened in the same call.
            m_backlogPrompt = nullptr;
            closing->hide();
            // Deferred because this may run from inside one of the prompt's own answer callbacks,
            // where deleting it at once would destroy an object still in use.
            closing->deleteLater();
        }
    }
    if (count <= 0 || m_backlogPrompt)
        return;
    // The count is fixed at construction, so a new number needs a new prompt.
    m_backlogPrompt = new MeetingSyncBacklogPrompt(
        count, [this] { m_settings.declineBacklogUpload(); }, [this] { m_settings.acceptBacklogUpload(); }, window());
    // Flag and modality are set before opening: changing a window flag hides a visible widget, and
    // changing modality has no effect on a window already shown.
    m_backlogPrompt->setWindowFlag(Qt::Dialog);
    m_backlogPrompt->setWindowModality(Qt::WindowModal);
    m_backlogPrompt->open();
}

} // namespace velmora

#include "moc_GeneralSettingsTab.cpp"
