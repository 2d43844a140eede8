#pragma once

#include "Onboarding/TourSampleCall.h"

#include <QObject>

namespace velmora {

// The one object every example pane of the app tour shares: it holds the sample call the panes
// draw from. Made once by the tour overlay and never written after; main thread only.
class ExampleSession final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ExampleSession)

public:
    explicit ExampleSession(TourSampleCall call, QObject *parent = nullptr);
    ~ExampleSession() override;

    const TourSampleCall &call() const { return m_call; }

private:
    const TourSampleCall m_call;
};

} // namespace velmora
