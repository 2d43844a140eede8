#include "Views/ParakeetEngineSettings.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Platform/PlatformWording.h"
#include "Presentation/ParakeetModelFacade.h"
#include "Views/SettingsRows.h"
#include "Views/ThemedWidgets.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

ParakeetEngineSettings::ParakeetEngineSettings(ParakeetModelFacade &facade, QWidget *parent)
    : QWidget(parent)
    , m_facade(facade)
    , m_switch(new SettingsSwitch(u"Use Parakeet for live captions"_s, u"settings.transcription.parakeet-enabled"_s))
    , m_languageNote(new ThemedLabel({}, Typo::caption, Theme::inkSecondary))
    , m_status(new ThemedLabel({}, Typo::caption, Theme::inkSecondary))
    , m_progress(new QProgressBar)
    , m_download(new StyledButton(
          QuietButtonStyle { true }, u"Download model"_s, u"settings.transcription.parakeet-download"_s))
    , m_cancel(new StyledButton(
          QuietButtonStyle { false }, u"Cancel download"_s, u"settings.transcription.parakeet-cancel"_s))
{
    setObjectName(u"settings.transcription.parakeet"_s);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *section = new SettingsSection(u"Parakeet on-device engine"_s,
        u"Transcribes live captions on "_s + PlatformWording::thisComputer()
            + u" with the Parakeet TDT 0.6B v3 model, in 25 European languages; other languages keep the on-device "
              u"model above. Audio stays on "_s
            + PlatformWording::thisComputer() + u". Applies to your next recording."_s,
        this);
    outer->addWidget(section);
    section->addRow(new SettingsRow(new SettingLabel(u"Use Parakeet"_s, u"cpu"_s), m_switch));
    m_languageNote->setParent(section);
    m_languageNote->setObjectName(u"settings.transcription.parakeet-language-note"_s);
    m_languageNote->setWordWrap(true);
    section->addRow(m_languageNote);

    auto *status = new QWidget(section);
    status->setObjectName(u"settings.transcription.parakeet-status"_s);
    auto *column = new QVBoxLayout(status);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Space::s);
    m_status->setParent(status);
    m_status->setObjectName(u"settings.transcription.parakeet-status-text"_s);
    m_status->setWordWrap(true);
    column->addWidget(m_status);
    m_progress->setParent(status);
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(4);
    m_progress->setAccessibleName(u"Parakeet model download progress"_s);
    column->addWidget(m_progress);
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(Space::s);
    m_download->setParent(status);
    m_download->setLabelParts({ .leadingSymbol = u"arrow.down.circle"_s, .leadingSide = 12 });
    buttons->addWidget(m_download);
    m_cancel->setParent(status);
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);
    column->addLayout(buttons);
    section->addRow(status);

    connect(m_switch, &QAbstractButton::toggled, &m_facade, &ParakeetModelFacade::setEnabled);
    connect(m_download, &QAbstractButton::clicked, &m_facade, &ParakeetModelFacade::download);
    connect(m_cancel, &QAbstractButton::clicked, &m_facade, &ParakeetModelFacade::cancel);
    connect(&m_facade, &ParakeetModelFacade::statusChanged, this, &ParakeetEngineSettings::follow);
    connect(&m_facade, &ParakeetModelFacade::enabledChanged, this, &ParakeetEngineSettings::seed);
    connect(&m_facade, &ParakeetModelFacade::languageNoteChanged, this, &ParakeetEngineSettings::follow);
    seed();
}

ParakeetEngineSettings::~ParakeetEngineSettings() = default;

void ParakeetEngineSettings::seed()
{
    const QSignalBlocker quiet(m_switch);
    m_switch->setChecked(m_facade.enabled());
    // Shown again: the model folder is looked at afresh.
    m_facade.refresh();
    follow();
}

void ParakeetEngineSettings::follow()
{
    using Kind = ParakeetModelStatus::Kind;
    const std::optional<QString> languageNote = m_facade.languageNote();
    m_languageNote->setText(languageNote.value_or(QString()));
    m_languageNote->setVisible(languageNote.has_value());
    const ParakeetModelStatus status = m_facade.status();
    m_status->setText(status.text);
    m_status->setColor(status.kind == Kind::failed ? Theme::danger : Theme::inkSecondary);
    const bool running = status.kind == Kind::downloading || status.kind == Kind::converting;
    m_progress->setVisible(running);
    m_progress->setValue(int(std::clamp(status.progress, 0.0, 1.0) * 1000));
    m_download->setVisible(status.canDownload);
    m_cancel->setVisible(status.canCancel);
}

} // namespace velmora

#include "moc_ParakeetEngineSettings.cpp"
