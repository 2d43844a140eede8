#pragma once

#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskContext.h"
#include "Platform/WhisperRuntime.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace velmora {

class ModelHubClient;

class ModelInstallError final : public Error
{
public:
    // Where a download or its conversion would not fit: the folder it writes to, the bytes to
    // free on that folder's disk, and the bytes that were free there.
    struct MissingRoom
    {
        QString folder;
        qint64 bytes = 0;
        qint64 free = 0;
    };

    // `verification`: a file arrived but is not the published one (its digest or length).
    explicit ModelInstallError(QString message, bool verification = false)
        : Error(std::move(message))
        , m_verification(verification)
    { }
    ModelInstallError(QString message, MissingRoom room)
        : Error(std::move(message))
        , m_verification(false)
        , m_missingRoom(std::move(room))
    { }
    bool isVerificationFailure() const { return m_verification; }
    const std::optional<MissingRoom> &missingRoom() const { return m_missingRoom; }

private:
    bool m_verification;
    std::optional<MissingRoom> m_missingRoom;
};

// Puts a model's files in place so that an unverified file never counts as installed: every
// file of the manifest is fetched (resuming what an earlier attempt left) into a downloads
// folder, checked whole against its published digest and the length the server announced, then
// moved into a temporary folder beside the target; a marker recording what was verified is
// written last, and only then is the folder renamed into place. Any failure or cancellation
// leaves an existing installation untouched and nothing at the model's path.
namespace ModelFileInstaller {

// <modelsRoot>/<repository>/<folder>
QString installedFolder(const QString &modelsRoot, const WhisperModelManifest &manifest);
// A "/"-separated relative path whose every segment is a plain name: letters, digits, ".", "_"
// and "-", not beginning with "." or "-". The only file paths a manifest may name.
bool isPlainRelativePath(const QString &path);
// The marker file's name inside an installed folder.
QString markerName();
// <modelsRoot>/.downloads: unfinished downloads, kept so that the next attempt resumes them.
QString downloadsFolder(const QString &modelsRoot);
// The revision files are fetched at: the pinned commit, or "main" when none is pinned.
QString fetchRevision(const WhisperModelManifest &manifest);

// Why a manifest is unsafe or unusable (a revision that is neither empty nor a 40-hex commit, a
// repository that is not owner/name, a file path that is absolute, empty or climbs out with
// "..", a file with no valid SHA-256, SHA-1 or git blob SHA-1 (this one with an exact size), or
// with neither an exact nor an approximate size); empty when it is fine.
QString manifestProblem(const WhisperModelManifest &manifest);

// Answers at once, without hashing: the marker names the manifest's revision and every file's
// digest, and each file still has the size and modification time it had when it was verified.
bool isInstalled(const QString &modelsRoot, const WhisperModelManifest &manifest);

// For files already in the installed folder (put there by hand, or changed since their marker):
// hashes them off the calling thread and, when every one matches its digest, writes the marker.
// True when the model is installed afterwards. Never downloads, moves or deletes a file.
QCoro::Task<bool> verifyInPlace(TaskContext context, WhisperModelManifest manifest, QString modelsRoot);

// The bytes of the manifest's files on disk so far, and their expected total (approximate
// where the manifest knows no exact sizes).
using ByteProgress = std::function<void(qint64 received, qint64 total)>;

// Called before a downloaded file is checked whole against its digest (seconds for a large one),
// with the bytes on disk so far; the next byte report means the download goes on.
using CheckProgress = std::function<void(qint64 received)>;

// Installs (or finds installed, verifying files in place first) and returns the folder.
// `progress` gets the completed fraction of the manifest's total bytes, ending at 1; `bytes`
// the same as byte counts. Both count the bytes an earlier attempt kept from their first report,
// so a resumed download starts where it stands. Throws ModelInstallError or ModelHubError.
QCoro::Task<QString> install(TaskContext context, ModelHubClient &hub, WhisperModelManifest manifest,
    QString modelsRoot, std::function<void(double)> progress, ByteProgress bytes = {}, CheckProgress checking = {});

// What the caller writes once the download is whole (a conversion of it), `bytes` at most in
// `folder`, for the free-space check before the download starts.
struct AfterDownload
{
    qint64 bytes = 0;
    QString folder;
};

// The room install() reserves for `file` before its first byte: its size, and a tenth more where
// the publisher gives only a rounded figure.
qint64 reservedBytes(const WhisperModelFile &file);

// Whether `bytes` more fit where `folder` is (or would be made), and `afterwards` beside them;
// throws ModelInstallError saying how much room is needed and where otherwise, with the folder
// that lacks it as its MissingRoom. Checked by install() before any byte is written; a caller
// checks its own later writes with it.
void requireRoom(const QString &folder, qint64 bytes, const AfterDownload &afterwards = {});

// The same for a folder of the caller's choosing (the manifest's folder name is not used), with
// unfinished downloads kept in `downloads`. Whatever stands at `folder` that is not the verified
// model is replaced; a link there is removed as itself, never what it points to. The room checked
// before the download includes `afterwards`.
bool isInstalledIn(const QString &folder, const WhisperModelManifest &manifest);
QCoro::Task<QString> installInto(TaskContext context, ModelHubClient &hub, WhisperModelManifest manifest,
    QString folder, QString downloads, std::function<void(double)> progress, ByteProgress bytes = {},
    CheckProgress checking = {}, AfterDownload afterwards = {});

// What an install killed midway (the process ended, the machine went down) left in `parent`:
// its staging folders (".<folder>.partial-<uuid>") and set-aside previous copies
// (".<folder>.stale-<uuid>") are removed, except those of an install this process runs; a
// set-aside copy whose folder is missing goes back into place instead. Nothing else is touched:
// the downloads folder stays, so the next install resumes its partial files. Returns how many
// were removed. Blocks: call it off the main thread.
int sweepStaging(const QString &parent);
// sweepStaging() in every <modelsRoot>/<owner>/<name> folder, where install() puts models.
int sweepStagingUnder(const QString &modelsRoot);

} // namespace ModelFileInstaller

} // namespace velmora
