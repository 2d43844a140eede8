/*
 * Shows the idle notice as a bar with a symbol, a message and two buttons, following the
 * recording's phase and notice text. follow() turns both into one m_shown value, which sets the
 * symbol, the carry-on title and the bar's visibility. carryOn() later reads that same value to
 * choose its request, while stopping goes directly to the facade.
 */
#include "Views/Live/IdleRecordingNoticeBar.h"

#include "DesignSystem/StyledButton.h"
#include "Presentation/Presentation.h"
#include "Presentation/RecordingFacade.h"
#include "Views/Live/NoticeBarFrame.h"

#include <QHBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

IdleRecordingNoticeBar::IdleRecordingNoticeBar(Presentation &presentation, QWidget *parent)
    : QWidget(parent)
    , m_recording(presentation.recording())
{
    setObjectName(u"idleNotice.bar"_s);
    setAccessibleName(u"Idle recording notice"_s);
    const NoticeBarFrame frame = NoticeBarFrame::build(this, Theme::inkSecondary, Theme::inkTertiary);
    m_symbol = frame.symbol;
    m_message = frame.message;
    m_message->setObjectName(u"idleNotice.message"_s);
    // Built without a title, because the wording depends on the state; the follow() call at the
    // end of the constructor fills it in.
    m_carryOn = new StyledButton(QuietButtonStyle { true }, {}, u"idleNotice.carryOn"_s, frame.card);
    auto *stop = new StyledButton(QuietButtonStyle { false }, u"Stop & save"_s, u"idleNotice.stop"_s, frame.card);
    frame.row->addWidget(m_carryOn, 0, Qt::AlignTop);
    frame.row->addWidget(stop, 0, Qt::AlignTop);
    connect(m_carryOn, &QAbstractButton::clicked, this, &IdleRecordingNoticeBar::carryOn);
    connect(stop, &QAbstractButton::clicked, &m_recording, &RecordingFacade::stopAndSave);
    // Either property alone can change what the bar shows, so both lead to the same full refresh.
    m_notifiers << m_recording.bindablePhase().addNotifier([this] { follow(); })
                << m_recording.bindableIdleNotice().addNotifier([this] { follow(); });
    follow();
}

IdleRecordingNoticeBar::~IdleRecordingNoticeBar() = default;

QString IdleRecordingNoticeBar::message() const
{
    return m_message->text();
}

QString IdleRecordingNoticeBar::symbol() const
{
    return m_symbol->symbol();
}

void IdleRecordingNoticeBar::follow()
{
    m_shown = NoticeBars::idleBar(m_recording.phase(), m_recording.idleNotice());
    m_symbol->setSymbol(m_shown.symbol);
    // The text is cleared while the bar is hidden, so message() then returns an empty string and
    // not the last notice.
    m_message->setText(m_shown.shown ? m_recording.idleNotice() : QString());
    m_carryOn->setText(m_shown.carryOnTitle);
    m_carryOn->setAccessibleName(m_shown.carryOnTitle);
    // The new title may need a different width, so the layout is asked to measure the button
    // again.
    m_carryOn->updateGeometry();
    setVisible(m_shown.shown);
}

// Paused is tested first, so a paused call is resumed even though the bar is also shown. With
// neither flag set, the click does nothing.
void IdleRecordingNoticeBar::carryOn()
{
    // What the button said when it was pressed; the store checks the call's state again.
    if (m_shown.paused)
        m_recording.resumeAfterIdlePause();
    else if (m_shown.shown)
        m_recording.keepRecordingThroughSilence();
}

} // namespace velmora

#include "moc_IdleRecordingNoticeBar.cpp"
