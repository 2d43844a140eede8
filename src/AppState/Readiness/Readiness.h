#pragma once

#include "AppState/AppStateRecords.h"
#include "AppState/StoreArea.h"
#include "Models/Onboarding/RecordingReadiness.h"
#include "Models/Transcription/TranscriptionEngine.h"
#include "Platform/Async/TaskScope.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QObject;

namespace velmora {

class UserDefaults;

namespace appstate {

// What readiness reads of the store: the two capture checks' results, the on-device model's
// preparation, the account session's generation (cloud routes depend on it) and the settings.
struct ReadinessContext
{
    UserDefaults &defaults;
    const StoreProperty<bool> &micGranted;
    const StoreProperty<bool> &systemCaptureGranted;
    const StoreProperty<TranscriptionState> &transcriptionState;
    const StoreProperty<int> &sessionEpoch;
    const StoreProperty<bool> &accountConnected;
    // Whether every file of the on-device model is installed and verified.
    std::function<bool(const QString &modelID)> modelOnDisk;
};

// What recording still needs, kept as one snapshot that is taken again whenever one of its
// inputs announces a change (never per read), so that views may ask for it on every paint: a
// read costs a copy, no D-Bus call and no file access.
class Readiness final : public StoreArea
{
public:
    explicit Readiness(ReadinessContext context);
    ~Readiness();

    // The snapshot as of the last change of its inputs; no probe verdict.
    const StoreProperty<RecordingReadiness::Snapshot> &snapshot() const { return m_snapshot; }
    RecordingReadiness::Snapshot current() const { return m_snapshot.value(); }
    // Takes the snapshot again now, for what announces no change (model files removed outside
    // the app while the store was idle): when the setup panel is shown or the app becomes active.
    void refresh();
    // Whether every file of that on-device model is installed and verified; reads the disk.
    bool modelOnDisk(const QString &modelID) const { return m_context.modelOnDisk && m_context.modelOnDisk(modelID); }
    // How many snapshots were taken (diagnostics, tests).
    int recomputations() const { return m_recomputations; }

    // The model's state for the route in effect: not needed off the device; on it, the
    // preparation's state, and when idle whether the model is on disk (asked only then).
    static RecordingReadiness::ModelState modelState(
        TranscriptionEngine route, const TranscriptionState &preparation, const std::function<bool()> &onDisk);

private:
    RecordingReadiness::Snapshot taken();
    void settingChanged(const QString &key);

    ReadinessContext m_context;
    StoreProperty<RecordingReadiness::Snapshot> m_snapshot;
    int m_recomputations = 0;
    std::vector<QPropertyNotifier> m_notifiers;
    std::unique_ptr<QObject> m_receiver; // main-thread end of the settings' change signal
    TaskScope m_tasks;
};

} // namespace appstate

} // namespace velmora
