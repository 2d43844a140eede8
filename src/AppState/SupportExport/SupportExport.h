#pragma once

#include "AppState/StoreArea.h"
#include "Diagnostics/SupportBundleExporter.h"
#include "Platform/Async/TaskScope.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class Clock;
class SerialExecutor;
class TranscriptLines;
class UserDefaults;

namespace appstate {

// What the diagnostics export reads of the rest of the store: only what a bundle may carry.
struct SupportExportContext
{
    UserDefaults &defaults;
    Clock &clock;
    const TranscriptLines &transcript;
    std::function<std::optional<QDateTime>()> recordingStartedAt;
    // The chosen transcription route's raw value.
    std::function<QString()> engine;
    std::function<qsizetype()> engineTransitionCount;
    std::function<std::optional<QString>()> lastError;
    std::function<void(const QString &)> showError;
};

// The diagnostics file of a bug report: gathered from the store at the moment of the request and
// written on a worker, a failure told through the error notice.
class SupportExport final : public StoreArea
{
public:
    explicit SupportExport(SupportExportContext context);
    ~SupportExport();

    // A save is under way (the last of several requested ends it).
    const StoreProperty<bool> &saving() const { return m_saving; }

    // What the store, the settings and the build hold at this moment, with the given connected
    // apps' names; the capture permissions are checked by save().
    SupportBundle::Inputs inputs(const QStringList &connectedApps) const;
    // Writes this moment's bundle to `path` (atomically, off the main thread); a failure sets the
    // error notice to "Could not save the support bundle: " and the reason.
    void save(const QString &path, const QStringList &connectedApps);
    // Writes a bundle of inputs gathered earlier (at the user's click); the permissions are
    // checked now.
    void saveGathered(const QString &path, SupportBundle::Inputs inputs);
    void closeTasks();

private:
    SupportExportContext m_context;
    StoreProperty<bool> m_saving { false };
    int m_pendingSaves = 0;
    std::shared_ptr<SerialExecutor> m_writer;
    TaskScope m_tasks;
};

} // namespace appstate

} // namespace velmora
