#pragma once

#include "Views/ThemedWidgets.h"

#include "DesignSystem/LiveIndicators.h"

#include <QLineEdit>
#include <QPropertyNotifier>

namespace velmora {

class ContextFacade;
class RecordingFacade;

// The meeting's title at the top of the column: a large borderless one-line editor whose every
// keystroke goes to the store. The tooltip shows the whole title.
class MeetingTitleField final : public QLineEdit
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MeetingTitleField)

public:
    explicit MeetingTitleField(ContextFacade &context, QWidget *parent = nullptr);
    ~MeetingTitleField() override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void follow();

    ContextFacade &m_context;
    QPropertyNotifier m_notifier;
};

// The five-bar input level beside the recording controls, in the recording red.
class MeetingLevelMeter final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MeetingLevelMeter)

public:
    static QList<double> barWeights() { return { 0.55, 0.85, 1.0, 0.75, 0.5 }; }

    explicit MeetingLevelMeter(RecordingFacade &recording, QWidget *parent = nullptr);
    ~MeetingLevelMeter() override;

    LevelMeter *meter() const { return m_meter; }

private:
    RecordingFacade &m_recording;
    LevelMeter *m_meter;
    Notifiers m_notifiers;
};

} // namespace velmora
