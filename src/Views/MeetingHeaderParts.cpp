/*
 * Ties two header widgets to bindable properties of their facades. The title runs both ways: typed
 * text goes out through textEdited, and store changes come back through follow(). The meter only
 * reads, passing level and phase on to its inner LevelMeter.
 */
#include "MeetingHeaderParts.h"

#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Presentation/ContextFacade.h"
#include "Presentation/RecordingFacade.h"

#include <QHBoxLayout>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace velmora {

MeetingTitleField::MeetingTitleField(ContextFacade &context, QWidget *parent)
    : QLineEdit(parent)
    , m_context(context)
{
    setObjectName(u"meeting.title"_s);
    setAccessibleName(u"Meeting title"_s);
    setPlaceholderText(u"Untitled meeting"_s);
    setFrame(false);
    setFont(Typo::font(Typo::displayL));
    setAttribute(Qt::WA_MacShowFocusRect, false);
    // textEdited fires for the user's typing but not for setText(), so a title set by follow() is
    // not sent back to the store.
    connect(this, &QLineEdit::textEdited, &m_context, &ContextFacade::setMeetingTitle);
    m_notifier = m_context.bindableMeetingTitle().addNotifier([this] { follow(); });
    follow();
}

MeetingTitleField::~MeetingTitleField() = default;

void MeetingTitleField::follow()
{
    const QString title = m_context.meetingTitle();
    // The echo of a keystroke matches the text already shown and is skipped, as setText() would
    // drop the undo history and move the caret to the end.
    if (title != text()) {
        const int cursor = cursorPosition();
        setText(title);
        // A shorter title pulls the caret in: at 10 with a new title of 4 characters, it lands at
        // 4.
        setCursorPosition(std::min<int>(cursor, int(title.size())));
    }
    setToolTip(title);
}

void MeetingTitleField::paintEvent(QPaintEvent *event)
{
    followFieldTokens(this);
    const QFontMetrics metrics(font());
    // While focused, the base class must draw the caret and selection. Empty text has no width, so
    // the placeholder takes this path too.
    if (hasFocus() || metrics.horizontalAdvance(text()) <= contentsRect().width()) {
        QLineEdit::paintEvent(event);
        return;
    }
    // At rest a title wider than the field ends in an ellipsis on its one line.
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(Theme::ink.resolve(this));
    const QRect area = contentsRect().adjusted(2, 0, -2, 0);
    painter.drawText(area, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
        metrics.elidedText(text(), Qt::ElideRight, area.width()));
}

MeetingLevelMeter::MeetingLevelMeter(RecordingFacade &recording, QWidget *parent)
    : QWidget(parent)
    , m_recording(recording)
    , m_meter(new LevelMeter(recording.inputLevel(), recording.phase() == RecordingFacade::Phase::recording,
          Theme::recordRed, barWeights(), this))
{
    setObjectName(u"meeting.levelMeter"_s);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_meter);
    m_notifiers << recording.bindableInputLevel().addNotifier([this] { m_meter->setLevel(m_recording.inputLevel()); })
                << recording.bindablePhase().addNotifier(
                       [this] { m_meter->setActive(m_recording.phase() == RecordingFacade::Phase::recording); });
}

MeetingLevelMeter::~MeetingLevelMeter() = default;

} // namespace velmora

#include "moc_MeetingHeaderParts.cpp"
