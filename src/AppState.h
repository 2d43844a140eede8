#pragma once

#include "AppStateAssistantState.h"
#include "AppStateContextState.h"
#include "AppStateDependencies.h"
#include "AppStateRecordingState.h"
#include "AppStateRecords.h"

#include <QObject>

#include <vector>

namespace velmora {

// The one main-thread store every view binds to: the published state of the running app and the
// services of a call. Its fields are grouped by area in the AppState*State.h headers; the
// operations on them live with the subsystems that use them.
class AppState final : public QObject,
                       public AppStateRecordingState,
                       public AppStateAssistantState,
                       public AppStateContextState
{
    Q_OBJECT

public:
    using RecordingStatus = appstate::RecordingStatus;
    using TranscriptionState = appstate::TranscriptionState;

    explicit AppState(AppStateDependencies dependencies, QObject *parent = nullptr);
    ~AppState() override;
    Q_DISABLE_COPY_MOVE(AppState)

    // True inside a test host: the test main sets VELMORA_UNDER_TEST before the first store.
    static bool isUnderTest();

private:
    void installRecordingObservers();

    std::vector<QPropertyNotifier> m_notifiers;
    appstate::RecordingStatus m_observedStatus;
};

} // namespace velmora
