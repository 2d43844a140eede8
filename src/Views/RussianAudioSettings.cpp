/*
 * Shows two feature switches and the state of the optional model pack, and passes the user's
 * choices to the settings facade. Data runs in a loop: a toggle or the download button calls the
 * facade, the facade's pack signals call follow(), and follow() recomputes texts, visibility and
 * enabled states from scratch. The switches are the exception, because follow() reads their
 * checked state but does not set it; stored values arrive through seed(). Every widget that
 * follow() touches must therefore exist before its first call.
 */
#include "Views/RussianAudioSettings.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Platform/PlatformWording.h"
#include "Presentation/TranscriptionSettingsFacade.h"
#include "Presentation/TranscriptionSettingsRules.h"
#include "Views/SettingsRows.h"
#include "Views/ThemedWidgets.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

using PackState = TranscriptionSettingsRules::PackState;

// A caption with its symbol before it, in one colour.
QWidget *symbolCaption(const QString &symbol, ThemedLabel *label, DynamicColor color, QWidget *parent)
{
    // The label may arrive without a parent; the row adopts it here. Callers show or hide the
    // returned row, so symbol and text disappear together.
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Space::xs);
    layout->addWidget(new SymbolView(symbol, 11, color, row), 0, Qt::AlignTop);
    label->setParent(row);
    label->setWordWrap(true);
    layout->addWidget(label, 1);
    return row;
}

} // namespace

// Members are initialised in the order the header declares them, not the order written here. The
// status widget and the progress row must stay declared ahead of the widgets that take them as
// parents.
RussianAudioSettings::RussianAudioSettings(TranscriptionSettingsFacade &settings, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_russian(new SettingsSwitch(u"Automatically use the Russian speech model for local Russian speech"_s,
          u"settings.transcription.russian-audio-enabled"_s))
    , m_speakers(new SettingsSwitch(
          u"Identify speakers in any language"_s, u"settings.transcription.local-speakers-enabled"_s))
    , m_warningText(new ThemedLabel({}, Typo::caption, Theme::amber))
    , m_status(new QWidget(this))
    , m_progressRow(new QWidget(m_status))
    , m_progressTitle(new ThemedLabel({}, Typo::caption, Theme::ink, m_progressRow))
    , m_progressPercent(new ThemedLabel({},
          FontToken { Typo::caption.size, QFont::Normal, FontToken::Design::monospaced }, Theme::ink, m_progressRow))
    , m_progress(new QProgressBar(m_status))
    , m_failure(new ThemedLabel({}, Typo::caption, Theme::inkSecondary, m_status))
    , m_download(new StyledButton(QuietButtonStyle { true }, u"Download local models"_s,
          u"settings.transcription.russian-audio-download"_s, m_status))
    , m_sizeNote(new ThemedLabel({}, Typo::caption, Theme::inkSecondary, m_status))
{
    setObjectName(u"settings.transcription.russian-audio"_s);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *section = new SettingsSection(u"Local speech and speakers"_s,
        u"The optional pack includes a Russian speech model and a speaker detector for any language. Audio stays on "_s
            + PlatformWording::thisComputer() + u". Changes apply to your next recording."_s,
        this);
    outer->addWidget(section);

    section->addRow(new SettingsRow(new SettingLabel(u"Use the Russian speech model"_s, u"waveform"_s), m_russian));
    section->addRow(
        new SettingsRow(new SettingLabel(u"Identify speakers in any language"_s, u"person.2"_s), m_speakers));
    m_note = new ThemedLabel({}, Typo::caption, Theme::inkSecondary, this);
    m_note->setObjectName(u"settings.transcription.local-speakers-note"_s);
    m_note->setWordWrap(true);
    section->addRow(m_note);
    m_warning = symbolCaption(u"exclamationmark.triangle"_s, m_warningText, Theme::amber, this);
    m_warning->setObjectName(u"settings.transcription.local-models-inert"_s);
    section->addRow(m_warning);

    m_status->setObjectName(u"settings.transcription.russian-audio-status"_s);
    auto *status = new QVBoxLayout(m_status);
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(Space::s);
    auto *progressLine = new QHBoxLayout(m_progressRow);
    progressLine->setContentsMargins(0, 0, 0, 0);
    progressLine->addWidget(m_progressTitle, 0, Qt::AlignVCenter);
    progressLine->addStretch(1);
    progressLine->addWidget(m_progressPercent, 0, Qt::AlignVCenter);
    status->addWidget(m_progressRow);
    // A thousand steps let the thin bar move in tenths of a percent.
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(4);
    m_progress->setAccessibleName(u"Local model download progress"_s);
    status->addWidget(m_progress);
    m_failure->setWordWrap(true);
    status->addWidget(m_failure);
    m_download->setLabelParts({ .leadingSymbol = u"arrow.down.circle"_s, .leadingSide = 12 });
    status->addWidget(m_download, 0, Qt::AlignLeft);
    m_sizeNote->setWordWrap(true);
    status->addWidget(m_sizeNote);
    m_ready = symbolCaption(u"checkmark.circle"_s,
        new ThemedLabel(u"Local models downloaded"_s, Typo::caption, Theme::inkSecondary), Theme::inkSecondary,
        m_status);
    status->addWidget(m_ready);
    section->addRow(m_status);

    // The explicit follow() is needed because the signals connected below report on the pack, not
    // on the switches, while the warning depends on both.
    connect(m_russian, &QAbstractButton::toggled, this, [this](bool on) {
        m_settings.setRussianAudio(on);
        follow();
    });
    connect(m_speakers, &QAbstractButton::toggled, this, [this](bool on) {
        m_settings.setLocalSpeakers(on);
        follow();
    });
    connect(m_download, &QAbstractButton::clicked, &m_settings, &TranscriptionSettingsFacade::downloadSpeechPack);
    // The list works because these signals share one signature and so one pointer type; a signal
    // with different parameters would need its own connect.
    for (auto signal :
        { &TranscriptionSettingsFacade::packStateChanged, &TranscriptionSettingsFacade::packProgressChanged,
            &TranscriptionSettingsFacade::packFailureChanged, &TranscriptionSettingsFacade::packDownloadableChanged })
        connect(&m_settings, signal, this, &RussianAudioSettings::follow);
    // Must come last: it uses the note, warning and ready widgets, which are created in this body
    // and not in the initialiser list.
    follow();
}

RussianAudioSettings::~RussianAudioSettings() = default;

void RussianAudioSettings::seed(bool russianEnabled, bool speakersEnabled)
{
    // Without the blockers, setChecked would emit toggled and write the value straight back to the
    // facade. Blocking also silences the refresh in those handlers, which is why follow() is
    // called by hand at the end.
    const QSignalBlocker quietRussian(m_russian);
    const QSignalBlocker quietSpeakers(m_speakers);
    m_russian->setChecked(russianEnabled);
    m_speakers->setChecked(speakersEnabled);
    follow();
}

void RussianAudioSettings::follow()
{
    // Safe to call at any time after construction, since each widget is set from the current state
    // and nothing is carried over from the previous call.
    const PackState state = m_settings.packState();
    // The warning is judged by what the switches show now. No value means there is nothing to warn
    // about: the text is emptied and the row hidden.
    const std::optional<QString> warning = TranscriptionSettingsRules::inertWarning(
        m_russian->isChecked(), m_speakers->isChecked(), state, m_settings.packDownloadable());
    m_warningText->setText(warning.value_or(QString()));
    m_note->setText(m_settings.localSpeakersNote());
    // Without a pack in the build neither switch can do anything: they keep the choice, greyed.
    m_russian->setEnabled(m_settings.packDownloadable());
    m_speakers->setEnabled(m_settings.packDownloadable());
    m_warning->setVisible(warning.has_value());

    const double progress = m_settings.packProgress();
    m_progressRow->setVisible(state == PackState::downloading);
    m_progress->setVisible(state == PackState::downloading);
    m_progressTitle->setText(TranscriptionSettingsRules::downloadTitle(progress));
    m_progressPercent->setText(TranscriptionSettingsRules::downloadPercent(progress));
    // QProgressBar ignores a value outside its range and would keep its old position, so the
    // fraction is clamped first: 0.5 becomes 500 and 1.2 becomes 1000. Title and percent receive
    // the unclamped value.
    m_progress->setValue(int(std::clamp(progress, 0.0, 1.0) * 1000));
    m_failure->setText(m_settings.packFailure());
    m_failure->setVisible(state == PackState::failed);
    // Both a missing pack and a failed download offer the button, so a failure can be retried from
    // the same place.
    const bool offersDownload = state == PackState::failed || state == PackState::missing;
    m_download->setVisible(offersDownload);
    // Without a pack in the build a press could only fail: the button stays, disabled, and says why.
    m_download->setEnabled(m_settings.packDownloadable());
    m_sizeNote->setText(m_settings.packDownloadable()
            ? u"About 700 MB. Your current local recognizer stays available while the models download."_s
            : u"This build comes without the local speech pack, so its models can't be downloaded here. Your "
              u"current local recognizer keeps working."_s);
    // A missing pack always shows the note. After a failure it appears only if the build has no
    // pack, to explain the disabled button; with a downloadable pack the failure text stands
    // alone.
    m_sizeNote->setVisible(state == PackState::missing || (offersDownload && !m_settings.packDownloadable()));
    m_ready->setVisible(state == PackState::ready);
}

} // namespace velmora

#include "moc_RussianAudioSettings.cpp"
