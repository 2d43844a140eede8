#pragma once

#include "Presentation/NoticeBars.h"
#include "Views/ThemedWidgets.h"

#include <QWidget>

namespace velmora {

class Presentation;
class RecordingFacade;
class StyledButton;
class SymbolView;

// The idle-recording guard's notice over the window's content, with its two answers: carry on
// (keep the silent call recording, or resume the call the guard paused) or stop and save. Hidden,
// taking no room, unless a call records or is paused and the guard has something to say.
class IdleRecordingNoticeBar final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(IdleRecordingNoticeBar)

public:
    explicit IdleRecordingNoticeBar(Presentation &presentation, QWidget *parent = nullptr);
    ~IdleRecordingNoticeBar() override;

    QString message() const;
    QString symbol() const;

private:
    void follow();
    void carryOn();

    RecordingFacade &m_recording;
    NoticeBars::IdleBar m_shown;
    SymbolView *m_symbol;
    ThemedLabel *m_message;
    StyledButton *m_carryOn;
    Notifiers m_notifiers;
};

} // namespace velmora
