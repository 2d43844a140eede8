/*
 * Presents the recording setup as a panel with two faces: an expanded one with a row per step, and
 * a collapsed one with a single status line. Both faces are built once and stay alive; clicks go
 * straight to the setup facade, and its changed signal runs follow, which picks the face and fills
 * it from a fresh snapshot. The collapsed line is the exception to the fixed widgets:
 * followCollapsed rebuilds its items when their content changes. Showing and hiding the panel is
 * reported to the facade too.
 */
#include "RecordingSetupPanel.h"

#include "DesignSystem/LiveIndicators.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Typo.h"
#include "Onboarding/CaptureProbeRunner.h"
#include "Presentation/SetupFacade.h"
#include "Transcription/LocalModelDownloadMonitor.h"
#include "Views/Onboarding/SetupRows.h"
#include "Views/ThemedWidgets.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScopeGuard>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

ThemedLabel *wrapping(const QString &text, DynamicColor color, QWidget *parent)
{
    auto *label = new ThemedLabel(text, Typo::onboardingCaption, color, parent);
    label->setWordWrap(true);
    return label;
}

// Empties the layout for a rebuild. takeAt hands each item to the caller, and deleting an item
// does not delete its widget, so both are disposed of here; a stretch has no widget. deleteLater
// matters because a change signal may arrive while a button in this very row is still delivering
// its click.
void clear(QHBoxLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
}

// The download's bytes so far, for the hover over its progress; empty before any arrive.
QString downloadBytes(const LocalModelDownloadMonitor &download)
{
    const std::optional<LocalModelDownloadMonitor::Bytes> bytes = download.bytes();
    return bytes ? SetupPanelText::modelProgressBytes(bytes->received, bytes->total) : QString();
}

} // namespace

RecordingSetupPanel::RecordingSetupPanel(SetupFacade &setup, QWidget *parent)
    : QWidget(parent)
    , m_setup(setup)
{
    setObjectName(u"setup.panel"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(Space::m, Space::m, Space::m, Space::m);
    column->setSpacing(Space::s);
    // Both faces must exist before the first follow, which sets the visibility of each and writes
    // into the widgets of the one that shows.
    m_expanded = buildExpanded();
    m_collapsed = buildCollapsed();
    column->addWidget(m_expanded);
    column->addWidget(m_collapsed);
    connect(&m_setup, &SetupFacade::changed, this, &RecordingSetupPanel::follow);
    // Fills the panel at once instead of leaving it blank until the first change signal.
    follow();
}

RecordingSetupPanel::~RecordingSetupPanel() = default;

// Creates the widgets and their connections only. Texts and visibility that depend on the state
// are left to follow, and no click handler here changes a widget itself.
QWidget *RecordingSetupPanel::buildExpanded()
{
    auto *face = new QWidget(this);
    auto *column = new QVBoxLayout(face);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Space::s);

    // The header.
    auto *header = new QHBoxLayout;
    header->setSpacing(Space::s);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(Space::xxs);
    // Empty until follow sets it, because the title depends on whether this is the first use.
    m_title = new ThemedLabel(QString(), Typo::onboardingBodySemibold, Theme::ink, face);
    titles->addWidget(m_title);
    titles->addWidget(wrapping(SetupPanelText::panelSubtitle(), Theme::inkSecondary, face));
    m_practiceExpanded = wrapping(SetupPanelText::practiceNote(), Theme::inkSecondary, face);
    m_practiceExpanded->setAccessibleName(SetupPanelText::practiceAccessibleLabel());
    titles->addWidget(m_practiceExpanded);
    header->addLayout(titles, 1);
    header->addSpacing(Space::s);
    m_hide = new StyledButton(QuietButtonStyle { false }, u"Hide"_s, u"setup.hide"_s, face);
    m_hide->setLabelParts({ .leadingSymbol = u"chevron.up"_s, .leadingSide = 10 });
    header->addWidget(m_hide, 0, Qt::AlignTop);
    column->addLayout(header);
    connect(m_hide, &QAbstractButton::clicked, &m_setup, &SetupFacade::hide);

    // The rows.
    m_microphone = new PermissionRow(PermissionPrompt::Kind::microphone, face);
    m_systemAudio = new PermissionRow(PermissionPrompt::Kind::screenRecording, face);
    m_capture = new CaptureCheckRow(face);
    m_model = new ModelWarmupRow(face);
    m_relaunch = new RelaunchRow(face);
    m_keyring = new KeyringRow(face);
    auto *affirmation = new OnboardingRow(QString::fromLatin1(SetupPanelText::affirmationIcon), Theme::accent,
        SetupPanelText::affirmationTitle(), SetupPanelText::affirmationDetail(), face);
    // The mark and the button share the trailing slot; follow shows exactly one of them, depending
    // on whether the snapshot is affirmed.
    m_affirmed = new SymbolLabel(u"checkmark.circle.fill"_s, u"Affirmed"_s, Theme::speakerYou, affirmation);
    m_understand = new StyledButton(QuietButtonStyle { true }, u"I understand"_s, QString(), affirmation);
    m_understand->setAccessibleName(u"I understand my responsibility to participants"_s);
    affirmation->trailing()->addWidget(m_affirmed, 0, Qt::AlignRight);
    affirmation->trailing()->addWidget(m_understand, 0, Qt::AlignRight);
    // This list sets the order on screen, not the order of creation: the keyring row is made
    // before the affirmation but comes last.
    for (QWidget *row : std::initializer_list<QWidget *> {
             m_microphone, m_systemAudio, m_capture, m_model, m_relaunch, affirmation, m_keyring })
        column->addWidget(row);

    connect(m_microphone, &PermissionRow::enableClicked, &m_setup, &SetupFacade::requestMicrophone);
    connect(m_microphone, &PermissionRow::openSettingsClicked, &m_setup,
        [this] { m_setup.openSettings(PermissionPrompt::Kind::microphone); });
    // The system audio row works with the screen recording permission, so its settings button, its
    // asked state and the relaunch row's settings button all use that kind.
    connect(m_systemAudio, &PermissionRow::enableClicked, &m_setup, &SetupFacade::requestSystemAudio);
    connect(m_systemAudio, &PermissionRow::openSettingsClicked, &m_setup,
        [this] { m_setup.openSettings(PermissionPrompt::Kind::screenRecording); });
    connect(m_capture, &CaptureCheckRow::startClicked, &m_setup, &SetupFacade::runCheck);
    connect(m_model, &ModelWarmupRow::retryClicked, &m_setup, &SetupFacade::prepareLocalModel);
    connect(m_relaunch, &RelaunchRow::settingsClicked, &m_setup,
        [this] { m_setup.openSettings(PermissionPrompt::Kind::screenRecording); });
    // Runs the same check as the capture row's start button, so there is one probe result for both
    // rows to lead to.
    connect(m_relaunch, &RelaunchRow::checkClicked, &m_setup, &SetupFacade::runCheck);
    connect(m_understand, &QAbstractButton::clicked, &m_setup, &SetupFacade::affirm);

    // The footer.
    auto *footer = new QHBoxLayout;
    footer->setSpacing(Space::m);
    footer->addWidget(wrapping(SetupPanelText::footerNote(), Theme::inkTertiary, face), 1);
    footer->addSpacing(Space::s);
    auto *notes = new QVBoxLayout;
    notes->setSpacing(Space::xxs);
    m_blocked = wrapping(QString(), Theme::inkTertiary, face);
    m_blocked->setAlignment(Qt::AlignRight);
    m_tourWaiting = wrapping(SetupPanelText::tourWaitingNote(), Theme::accent, face);
    m_tourWaiting->setAlignment(Qt::AlignRight);
    notes->addWidget(m_blocked);
    notes->addWidget(m_tourWaiting);
    // The footer note and this column have the same stretch factor, so they share the spare width
    // evenly.
    footer->addLayout(notes, 1);
    column->addLayout(footer);
    return face;
}

QWidget *RecordingSetupPanel::buildCollapsed()
{
    auto *face = new QWidget(this);
    auto *column = new QVBoxLayout(face);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Space::s);
    auto *row = new QHBoxLayout;
    row->setSpacing(Space::s);
    // The changing items get a holder of their own, so that clearing and refilling them leaves the
    // open button in the outer row untouched.
    m_statusHolder = new QWidget(face);
    m_statusItems = new QHBoxLayout(m_statusHolder);
    m_statusItems->setContentsMargins(0, 0, 0, 0);
    m_statusItems->setSpacing(Space::s);
    row->addWidget(m_statusHolder, 1);
    row->addSpacing(Space::s);
    m_open = new StyledButton(QuietButtonStyle { true }, QString(), u"setup.open"_s, face);
    row->addWidget(m_open);
    column->addLayout(row);
    // Too long for the line beside the status, read whole under it.
    m_statusNote = wrapping(QString(), Theme::inkTertiary, face);
    m_statusNote->setVisible(false);
    column->addWidget(m_statusNote);
    m_practiceCollapsed = wrapping(SetupPanelText::practiceNote(), Theme::inkSecondary, face);
    m_practiceCollapsed->setAccessibleName(SetupPanelText::practiceAccessibleLabel());
    column->addWidget(m_practiceCollapsed);
    connect(m_open, &QAbstractButton::clicked, &m_setup, &SetupFacade::open);
    return face;
}

bool RecordingSetupPanel::isExpanded() const
{
    return m_setup.isExpanded();
}

// The status texts as of the last rebuild of the collapsed line, joined by a middle dot. It is
// empty until the panel has first been collapsed and is not refreshed while the panel is expanded.
QString RecordingSetupPanel::collapsedText() const
{
    return m_collapsedText;
}

// isVisibleTo asks whether a label would show if the panel did, so the result is right even while
// the panel itself is off screen. When collapsed, the hidden expanded face makes both tests false
// and the text is empty.
QString RecordingSetupPanel::footerText() const
{
    QStringList lines;
    if (m_blocked->isVisibleTo(this))
        lines << m_blocked->text();
    if (m_tourWaiting->isVisibleTo(this))
        lines << m_tourWaiting->text();
    return lines.join(u'\n');
}

// Brings the panel in line with the facade. Only the face being shown is filled; the other keeps
// old values, which is harmless to the user because faces are swapped only here, and the newly
// shown one is filled in the same call.
void RecordingSetupPanel::follow()
{
    const RecordingReadiness::Snapshot snapshot = m_setup.snapshot();
    const bool prepared = RecordingReadiness::preparedForCall(snapshot);
    const bool expanded = m_setup.isExpanded();
    const bool practice = m_setup.practicePending();
    setAccessibleName(SetupPanelText::panelTitle(m_setup.firstUse()));
    m_expanded->setVisible(expanded);
    m_collapsed->setVisible(!expanded);

    if (expanded) {
        m_title->setText(SetupPanelText::panelTitle(m_setup.firstUse()));
        m_hide->setAccessibleName(SetupPanelText::hideAccessibleLabel(prepared));
        m_practiceExpanded->setVisible(practice);
        // The last argument tells the row whether a settings command exists for this permission;
        // an empty command counts as none.
        m_microphone->update(snapshot.microphoneGranted, m_setup.askedMicrophone(),
            !m_setup.settingsCommand(PermissionPrompt::Kind::microphone).isEmpty());
        const bool soundSettings = !m_setup.settingsCommand(PermissionPrompt::Kind::screenRecording).isEmpty();
        m_systemAudio->update(snapshot.systemAudioGranted, m_setup.askedScreenRecording(), soundSettings);
        m_capture->update(m_setup.probe(), snapshot.microphoneGranted, snapshot.systemAudioGranted);
        const bool modelShown = snapshot.model.kind != RecordingReadiness::ModelState::Kind::notNeeded;
        m_model->setVisible(modelShown);
        // The model and relaunch rows are updated only while they show, so a hidden one may hold
        // outdated content until it is needed again.
        if (modelShown) {
            m_model->update(snapshot.model, m_setup.modelDownloadSize(), m_setup.download().fraction(),
                m_setup.download().status(QDateTime::currentDateTime()), downloadBytes(m_setup.download()));
        }
        const bool relaunch = SetupPanelText::relaunchNeeded(snapshot);
        m_relaunch->setVisible(relaunch);
        if (relaunch)
            m_relaunch->update(m_setup.monitoredOutput(), soundSettings);
        m_keyring->update(m_setup.keyringState());
        m_affirmed->setVisible(snapshot.affirmed);
        m_understand->setVisible(!snapshot.affirmed);
        const std::optional<QString> blocked = RecordingReadiness::startBlockedReason(snapshot);
        // A reason to hold back the start shows its text; with none, the label is hidden and
        // emptied, and footerText leaves it out.
        m_blocked->setVisible(blocked.has_value());
        m_blocked->setText(blocked.value_or(QString()));
        m_tourWaiting->setVisible(m_setup.tourWaiting());
    } else {
        m_open->setText(SetupPanelText::openText(prepared));
        // The style flag is true while preparation is still incomplete and false once the snapshot
        // counts as prepared for a call.
        m_open->setButtonStyle(QuietButtonStyle { !prepared });
        m_open->setAccessibleName(SetupPanelText::openAccessibleLabel(prepared));
        m_practiceCollapsed->setVisible(practice);
        followCollapsed(prepared);
    }
}

// Works at two speeds. The note and the hover text are refreshed on every call, while the row of
// items is torn down and rebuilt only when its key differs from the last one.
void RecordingSetupPanel::followCollapsed(bool prepared)
{
    using Kind = SetupPanelText::StatusItem::Kind;
    const RecordingReadiness::Snapshot snapshot = m_setup.snapshot();
    const std::optional<double> fraction = m_setup.download().fraction();
    const QList<SetupPanelText::StatusItem> items = SetupPanelText::collapsedStatus(
        snapshot, prepared, fraction, m_setup.download().status(QDateTime::currentDateTime()));
    const QString bytesText = downloadBytes(m_setup.download());
    // The bytes so far on hover over the download's line and bar: set in place, every report.
    const auto showBytes = qScopeGuard([this, &bytesText] {
        // Runs at either exit. After the early return it updates the widgets already standing;
        // after a rebuild the list has been refilled, so it reaches the new ones. Null entries are
        // skipped.
        for (QWidget *shown : m_downloadProgress)
            if (shown)
                shown->setToolTip(bytesText);
    });
    QStringList texts;
    QString note;
    for (const SetupPanelText::StatusItem &item : items) {
        // A note's text is collected as well, so it is part of collapsedText and a changed note
        // also changes the key.
        if (!item.text.isEmpty())
            texts << item.text;
        // There is one note label, so if several notes came, the last would be shown.
        if (item.kind == Kind::note)
            note = item.text;
    }
    m_statusNote->setText(note);
    m_statusNote->setVisible(!note.isEmpty());
    // Rebuilt only when something shown changed: the meters move many times a second.
    const QString key = texts.join(u" · "_s) + u'|' + QString::number(fraction.value_or(-1));
    if (key == m_collapsedKey)
        return;
    m_collapsedKey = key;
    m_collapsedText = texts.join(u" · "_s);
    clear(m_statusItems);
    // Must be emptied along with the row, or the hover text would be set on widgets that are
    // waiting to be deleted.
    m_downloadProgress.clear();
    // Tests that a fraction is present, not that it is above zero: a download at 0.0 already
    // counts.
    const bool downloading = snapshot.model.kind == RecordingReadiness::ModelState::Kind::preparing && fraction;
    for (const SetupPanelText::StatusItem &item : items) {
        switch (item.kind) {
        case Kind::label: {
            auto *label = new SymbolLabel(item.symbol, item.text, tintColor(item.tint), m_statusHolder);
            // While downloading, the label in the ink tint is taken as the download's line; labels
            // in other tints get no byte count.
            if (downloading && item.tint == SetupPanelText::Tint::ink) {
                if (auto *text = label->findChild<QLabel *>()) {
                    // For the end-to-end tests, which follow a first download to its bytes.
                    text->setObjectName(u"setup.model.progress"_s);
                    m_downloadProgress.append(text);
                }
                // Both the label and its inner text are listed, so the bytes appear wherever the
                // pointer rests on the line.
                m_downloadProgress.append(label);
            }
            m_statusItems->addWidget(label);
            break;
        }
        case Kind::text: {
            auto *text = new ThemedLabel(item.text, Typo::onboardingCaption, Theme::inkTertiary, m_statusHolder);
            // With the stretch factor below, the text takes the free width and is shortened at its
            // end when that is not enough.
            text->setElidesAtEnd(true);
            m_statusItems->addWidget(text, 1);
            break;
        }
        case Kind::button: {
            auto *button = new StyledButton(QuietButtonStyle { false }, item.text, QString(), m_statusHolder);
            // The object name follows the model's state, but the click does the same in each case:
            // a first download and a retry both go through prepareLocalModel.
            if (snapshot.model.kind == RecordingReadiness::ModelState::Kind::notPrepared)
                button->setObjectName(u"setup.model.download"_s);
            else if (snapshot.model.kind == RecordingReadiness::ModelState::Kind::failed)
                button->setObjectName(u"setup.model.retry"_s);
            connect(button, &QAbstractButton::clicked, &m_setup, &SetupFacade::prepareLocalModel);
            m_statusItems->addWidget(button);
            break;
        }
        // Nothing joins the row for a note, since m_statusNote already shows it on its own line.
        case Kind::note:
            break;
        case Kind::progress:
            // A known fraction gets a bar that carries the byte count on hover; without one a
            // spinner shows activity only and is not listed for hover text.
            if (item.fraction) {
                auto *bar = new ProgressBar(72, m_statusHolder);
                bar->setFraction(*item.fraction);
                m_downloadProgress.append(bar);
                m_statusItems->addWidget(bar);
            } else {
                m_statusItems->addWidget(new ActivitySpinner(12, Theme::inkSecondary, m_statusHolder));
            }
            break;
        }
    }
    // Packs the items at the leading edge. This stretch has factor 0, so a text item with factor 1
    // still gets the spare width first.
    m_statusItems->addStretch();
}

void RecordingSetupPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Theme::hairline.resolve(this), 1));
    painter.setBrush(Theme::surface.resolve(this));
    // Fill and outline are drawn in one call; the half-pixel inset keeps the 1 px line inside the
    // widget, so at a width of 100 the path runs from 0.5 to 99.5.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), Radius::m, Radius::m);
}

void RecordingSetupPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Paired with disappeared in hideEvent. Qt can also send these events when the window is
    // minimised and restored, so the pair may run many times in the panel's life.
    m_setup.appeared();
}

void RecordingSetupPanel::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_setup.disappeared();
}

} // namespace velmora

#include "moc_RecordingSetupPanel.cpp"
