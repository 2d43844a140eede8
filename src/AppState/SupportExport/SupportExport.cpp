/*
 * Gathers a diagnostics snapshot from the settings, the build and the live store, and writes it to
 * a file on a serial worker. The snapshot is taken synchronously and holds no permissions; the
 * save task adds them just before the bundle is built, because asking for them has to be awaited.
 * Overlapping saves share one worker and one pending count, and the saving flag drops when that
 * count returns to zero. A failed save ends in the error notice, a cancelled one ends silently.
 */
#include "SupportExport.h"

#include "AppState/TranscriptLines.h"
#include "Audio/Permissions.h"
#include "Config/ConfigSelection.h"
#include "Config/LocalWhisperModel.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/Executor.h"
#include "Platform/BuildInfo.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Text/UnicodeText.h"

#include <QCoreApplication>
#include <QSysInfo>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

// The context holds references to the settings, the clock and the transcript, so these must
// outlive the area.
SupportExport::SupportExport(SupportExportContext context)
    : m_context(std::move(context))
{ }

SupportExport::~SupportExport()
{
    // Save tasks capture `this` and use the pending count, the flag and the context, so they are
    // closed before the members go.
    closeTasks();
}

void SupportExport::closeTasks()
{
    m_tasks.close();
}

// Changes nothing in the store and can be called without starting a save. The permissions are left
// unset here.
SupportBundle::Inputs SupportExport::inputs(const QStringList &connectedApps) const
{
    SupportBundle::Inputs inputs;
    const QString version = QCoreApplication::applicationVersion();
    inputs.appVersion = version.isEmpty() ? u"unknown"_s : version;
    const BuildInfo::Identity identity = BuildInfo::installed();
    inputs.build = identity.build.isEmpty() ? u"unknown"_s : identity.build;
    inputs.commit = identity.commit.isEmpty() ? u"unbaked"_s : identity.commit;
    // Without transcript lines the statistics stay absent, so a bundle can tell "no session" from
    // a session with zero counts.
    if (!m_context.transcript.isEmpty()) {
        SupportBundle::SessionStats stats;
        stats.transcriptLineCount = m_context.transcript.size();
        for (const TranscriptEntry &line : m_context.transcript.value())
            stats.transcriptCharacterCount += text::characterCount(line.text());
        stats.engineTransitionCount = m_context.engineTransitionCount();
        // A clock set back during the recording would give a negative span: started at 10:00:05
        // and read at 10:00:00 is -5, reported as 0. Without a start time the duration keeps its
        // default.
        if (const std::optional<QDateTime> started = m_context.recordingStartedAt())
            stats.durationSeconds = std::max<qint64>(0, started->secsTo(m_context.clock.now()));
        inputs.sessionStats = stats;
    }
    // The architecture the app was built for; no translation layer runs a Linux build.
    inputs.architecture = QSysInfo::buildCpuArchitecture();
    inputs.isTranslated = false;
    // The field carries the name of whatever system is running, which on Linux is the
    // distribution's.
    inputs.macOSVersion = QSysInfo::prettyProductName();
    inputs.engine = m_context.engine();

    // Stored ids and codes are compared with the fixed lists; what is not on them is named by
    // its kind only, so nothing typed into the settings file reaches the bundle.
    QStringList models;
    for (const LocalWhisperModel &model : LocalWhisperModel::options())
        models.append(model.id);
    const std::optional<QString> model = m_context.defaults.string(u"transcription.localModel"_s);
    // An unset model and an unlisted one stay distinct: no stored value gives "default", a stored
    // id outside the list gives "custom".
    inputs.localModel = model ? SupportBundleExporter::allowListed(*model, models, u"custom"_s) : u"default"_s;
    QStringList languages;
    for (const Config::TranscriptionLanguageOption &option : Config::transcriptionLanguageOptions())
        languages.append(option.code);
    const std::optional<QString> language = m_context.defaults.string(u"transcription.language"_s);
    inputs.language = language ? SupportBundleExporter::allowListed(*language, languages, u"other"_s) : u"multi"_s;

    inputs.connectedApps = connectedApps;
    // At most one error is carried, the last one; without it the list stays empty.
    if (const std::optional<QString> error = m_context.lastError())
        inputs.recentErrors = { *error };
    return inputs;
}

namespace {

// Denied leaves the switch for the shared return, so a value outside the named cases also reads as
// denied. With no default label the compiler can warn when a permission is added.
QString permissionText(Permission permission)
{
    switch (permission) {
    case Permission::granted:
        return u"granted"_s;
    case Permission::undetermined:
        return u"notDetermined"_s;
    case Permission::denied:
        break;
    }
    return u"denied"_s;
}

} // namespace

void SupportExport::save(const QString &path, const QStringList &connectedApps)
{
    // The file describes the moment of the request.
    saveGathered(path, inputs(connectedApps));
}

void SupportExport::saveGathered(const QString &path, SupportBundle::Inputs snapshot)
{
    // The permission checks never prompt.
    if (!m_writer)
        m_writer = std::make_shared<SerialExecutor>(u"SupportBundleWriter"_s);
    // Counted before the task is spawned, so the saving flag is already up when this method
    // returns.
    ++m_pendingSaves;
    publish(m_saving, true);
    // The task outlives this call, so it owns copies of the snapshot and path and a share of the
    // writer. It is mutable because the permissions are filled into its own snapshot.
    m_tasks.spawn([this, snapshot, path, writer = m_writer](TaskContext context) mutable -> QCoro::Task<void> {
        std::optional<QString> failure;
        try {
            // Replaces any permissions the given inputs already held.
            snapshot.permissions = {
                { u"microphone"_s, permissionText(co_await Permissions::requestMicrophone(context)) },
                { u"screenRecording"_s,
                    co_await Permissions::screenRecordingAuthorized(context) ? u"granted"_s : u"denied"_s },
            };
            const SupportBundle bundle = SupportBundle::buildFrom(snapshot);
            // A write error comes back as the message to show, and nullopt means the file was
            // written.
            failure = co_await async::runOn(
                *writer, context, [bundle, path](TaskContext) -> QCoro::Task<std::optional<QString>> {
                    try {
                        SupportBundleExporter::write(bundle, path);
                    } catch (const Error &error) {
                        co_return error.userMessage();
                    }
                    co_return std::nullopt;
                });
        } catch (const CancellationError &) {
            // A cancelled save must also leave the count, or the flag would stay up for good. With
            // two saves pending, cancelling one takes 2 to 1 and the flag stays true; the other
            // takes it to 0 and clears it. The rethrow passes the cancellation on and skips the
            // notice.
            publish(m_saving, --m_pendingSaves > 0);
            throw;
        } catch (const Error &error) {
            failure = error.userMessage();
        }
        publish(m_saving, --m_pendingSaves > 0);
        if (failure)
            m_context.showError(u"Could not save the support bundle: "_s + *failure);
    });
}

} // namespace velmora::appstate
