/*
 * Shows the state of the meaning model as one settings row with a status text, a thin progress bar
 * and a retry button. The constructor builds the row once; from then on each status change from
 * the facade leads to a fresh read that updates the three widgets together. The retry button calls
 * the facade directly and changes nothing here itself, so the view moves on when the facade
 * reports a new status. The facade is held by reference and must outlive the widget.
 */
#include "Views/SentenceEmbeddingSettings.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Platform/PlatformWording.h"
#include "Presentation/SentenceEmbeddingFacade.h"
#include "Views/SettingsRows.h"
#include "Views/ThemedWidgets.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

SentenceEmbeddingSettings::SentenceEmbeddingSettings(SentenceEmbeddingFacade &facade, QWidget *parent)
    : QWidget(parent)
    , m_facade(facade)
    , m_status(new ThemedLabel({}, Typo::caption, Theme::inkSecondary))
    , m_progress(new QProgressBar)
    , m_retry(new StyledButton(QuietButtonStyle { true }, u"Try again"_s, u"settings.transcription.meaning-retry"_s))
{
    setObjectName(u"settings.transcription.meaning"_s);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *section = new SettingsSection(u"Meaning model"_s,
        u"A small English sentence model (all-MiniLM-L6-v2) that finds the skill a request means and the past calls "
        u"a meeting recalls, even in other words. It runs on "_s
            + PlatformWording::thisComputer() + u"; nothing you say leaves it."_s,
        this);
    outer->addWidget(section);

    auto *status = new QWidget(section);
    status->setObjectName(u"settings.transcription.meaning-status"_s);
    auto *column = new QVBoxLayout(status);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Space::s);
    m_status->setParent(status);
    m_status->setObjectName(u"settings.transcription.meaning-status-text"_s);
    m_status->setWordWrap(true);
    column->addWidget(m_status);
    m_progress->setParent(status);
    // The bar counts in thousandths, which gives finer steps than whole percent.
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(4);
    m_progress->setAccessibleName(u"Meaning model download progress"_s);
    column->addWidget(m_progress);
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    m_retry->setParent(status);
    buttons->addWidget(m_retry);
    buttons->addStretch(1);
    column->addLayout(buttons);
    section->addRow(status);

    connect(m_retry, &QAbstractButton::clicked, &m_facade, &SentenceEmbeddingFacade::retry);
    connect(&m_facade, &SentenceEmbeddingFacade::statusChanged, this, &SentenceEmbeddingSettings::follow);
    // The signal reports later changes, so the first state has to be read here. This runs after
    // the widgets have their parents, because making a parentless widget visible would open it as
    // a window of its own.
    follow();
}

SentenceEmbeddingSettings::~SentenceEmbeddingSettings() = default;

// Takes one copy of the status and sets text, colour, bar and button from it, so they can't show
// different states.
void SentenceEmbeddingSettings::follow()
{
    const SentenceEmbeddingStatus status = m_facade.status();
    m_status->setText(status.text);
    m_status->setColor(status.kind == SentenceEmbeddingStatus::Kind::failed ? Theme::danger : Theme::inkSecondary);
    // A negative progress hides the bar even while downloading.
    m_progress->setVisible(status.kind == SentenceEmbeddingStatus::Kind::downloading && status.progress >= 0);
    // The clamp keeps the value inside the bar's range, and the cast drops the remainder: 0.4076
    // becomes 407, and -1 becomes 0.
    m_progress->setValue(int(std::clamp(status.progress, 0.0, 1.0) * 1000));
    m_retry->setVisible(status.canRetry);
}

} // namespace velmora

#include "moc_SentenceEmbeddingSettings.cpp"
