/*
 * Downloads a speech recognition model, converts it into the runtime's own folder layout and hands
 * out recognizers that run it. downloadModels() holds a process-wide lock while it fetches on a
 * network thread, converts, records the origin and writes the licence notice. The status object
 * ties these steps together: progress goes out through it, and cancel requests are polled from it.
 * The completion record in the model folder decides whether a download is needed. When the
 * toolkit's own folder fails to load, loadModels() moves it aside, so the next download starts
 * afresh.
 */
#include "Platform/Parakeet/LocalParakeetToolkit.h"

#include "Platform/Async/Executor.h"
#include "Platform/Async/Task.h"
#include "Platform/ModelDownloadStatus.h"
#include "Platform/ModelFileInstaller.h"
#include "Platform/ModelHubClient.h"
#include "Platform/Parakeet/ParakeetArchiveConverter.h"
#include "Platform/Parakeet/ParakeetModel.h"
#include "Platform/Speech/SafetensorsWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QSaveFile>
#include <QStandardPaths>

#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcParakeet, "velmora.parakeet", QtInfoMsg)

namespace velmora {

namespace {

const QString modelName = u"parakeet-tdt-0.6b-v3"_s;
const QString archiveFolderName = u"archive"_s;
const QString downloadsFolderName = u".downloads"_s;
// Left by the converter and extended by recordOrigin(). downloadModels() skips the fetch while
// this file exists, so deleting it is enough to force a new download.
const QString completionRecord = u"source.json"_s;
// Where a model folder that failed to load is moved, beside it.
const QString setAsideSuffix = u".damaged"_s;

// One download or conversion at a time in the process: a page's request and a call's load
// then share the files instead of writing them twice.
std::mutex &installLock()
{
    static std::mutex lock;
    return lock;
}

QString damagedSentence()
{
    return u"The Parakeet model on this computer is damaged, so Brindove set it aside and is downloading it again. "
           u"Until then, calls use the other transcription engine."_s;
}

// A file, a link (as itself) or a folder; true when nothing is left there.
bool removeEntry(const QString &path)
{
    const QFileInfo entry(path);
    // The link test comes first because a link to a folder must lose only the link, not the
    // folder's contents. It also catches a dangling link, for which exists() is false.
    if (entry.isSymLink() || entry.isFile())
        return QFile::remove(path);
    return !entry.exists() || QDir(path).removeRecursively();
}

QString cancelledSentence()
{
    return u"The Parakeet model download was cancelled. It starts again the next time Parakeet is used."_s;
}

// What a person reads for a failed fetch: never the URL or a header.
QString hubFailureSentence(const ModelHubError &error)
{
    if (error.status() == 0 && !error.isInterruption())
        return u"Brindove couldn't reach the model hub to download the Parakeet model. Check your internet "
               u"connection and try again."_s;
    if (error.isInterruption())
        return u"The Parakeet model download was interrupted. It continues from where it stopped the next "
               u"time Parakeet is used."_s;
    // Status 0 and interruptions have returned above, so the number shown here is a real HTTP
    // status such as 404.
    return u"The model hub refused the Parakeet model download (HTTP %1). Try again later."_s.arg(error.status());
}

// The room the conversion takes beside a download of `downloaded` bytes. The converter writes no
// tensor wider than it arrives (8-bit and f16 matrices, the rest as published): the runtime's
// folder takes at most the download's bytes, and a mebibyte for the filters, the tokenizer and the
// records.
ModelFileInstaller::AfterDownload conversionRoom(qint64 downloaded, const QString &folder)
{
    // For a download of 600000000 bytes this asks for 601048576.
    return { downloaded + (1 << 20), folder };
}

// Shared between the thread that waits in fetchArchive() and the coroutine on the network thread,
// each holding a reference. The coroutine writes the results before it sets finished under the
// lock, and the waiter reads them only after seeing that flag, so they need no lock of their own.
struct BlockingTransfer
{
    // A context of its own, so the waiting thread can cancel just this transfer.
    TaskContext context = TaskContext().child();
    std::mutex lock;
    std::condition_variable ended;
    bool finished = false;
    std::exception_ptr failure;
    QString folder;
    bool archived = false; // the training archive, not the published layout
    QString commit;
    QList<ModelHubClient::RepositoryFile> files; // as the hub listed them
};

// Carries a loaded model through the abstract ParakeetModels type. The model is const and shared,
// so several recognizers can use one copy of the weights.
class LoadedParakeetModels final : public ParakeetModels
{
public:
    explicit LoadedParakeetModels(std::shared_ptr<const ParakeetModel> model)
        : model(std::move(model))
    { }
    const std::shared_ptr<const ParakeetModel> model;
};

// loadModels() must succeed before a decoder state is made or audio is transcribed; until then
// model() throws. A later load replaces the model, and a failed one leaves the earlier model in
// place.
class LocalParakeetRecognizer final : public ParakeetRecognizer
{
public:
    void loadModels(std::shared_ptr<ParakeetModels> models) override
    {
        // Null fails the cast just as another implementation's models do, so both end in the same
        // error.
        const auto *loaded = dynamic_cast<const LoadedParakeetModels *>(models.get());
        if (!loaded || !loaded->model)
            throw ParakeetToolkitError(u"The Parakeet models given to the recognizer weren't loaded by it."_s);
        m_model = loaded->model;
    }

    std::shared_ptr<const ParakeetDecoderState> makeDecoderState(int decoderLayers) override
    {
        return model().initialState(decoderLayers);
    }

    ParakeetDecodeResult transcribe(const QList<float> &samples, const ParakeetDecoderState &state,
        const std::optional<QString> &languageHint) override
    {
        Q_UNUSED(languageHint) // the model recognises its languages by itself
        return model().transcribe(samples, state);
    }

private:
    const ParakeetModel &model() const
    {
        if (!m_model)
            throw ParakeetToolkitError(u"The Parakeet recognizer has no model loaded."_s);
        return *m_model;
    }

    // Shared ownership keeps the model alive after the caller has let go of its ParakeetModels.
    std::shared_ptr<const ParakeetModel> m_model;
};

// Compares against the default options as a whole. Both callers check this first, so a refused
// request changes neither the files nor the status.
void checkOptions(const ParakeetModelOptions &options)
{
    if (options != ParakeetModelOptions {})
        throw ParakeetToolkitError(u"Only Parakeet version 3 with the 8-bit encoder is available here (asked for "
                                   u"version %1 with a %2-bit encoder)."_s.arg(options.version)
                                       .arg(options.encoderBits));
}

} // namespace

LocalParakeetToolkit::LocalParakeetToolkit()
    : LocalParakeetToolkit(Options {})
{ }

// Options left empty fall back to the defaults. A given root is cleaned here because loadModels()
// compares a cleaned directory with the folder under this root, and a trailing slash would
// otherwise make the same folder look foreign.
LocalParakeetToolkit::LocalParakeetToolkit(Options options)
    : m_root(options.root.isEmpty() ? defaultRoot() : QDir::cleanPath(options.root))
    , m_hubEndpoint(options.hubEndpoint.isEmpty() ? ModelHubClient::defaultEndpoint() : options.hubEndpoint)
    , m_status(options.status ? *options.status : downloadStatus())
    , m_convert(options.convert ? std::move(options.convert) : archiveConverter())
    , m_threads(options.threads)
    , m_network(std::make_unique<SerialExecutor>(u"parakeet-download"_s))
{ }

LocalParakeetToolkit::~LocalParakeetToolkit() = default;

ModelDownloadStatus &LocalParakeetToolkit::downloadStatus()
{
    // Never destroyed: the runtime's thread may still report while the process ends.
    static auto *const status = new ModelDownloadStatus;
    return *status;
}

QString LocalParakeetToolkit::repository()
{
    return u"nvidia/"_s + modelName;
}

QString LocalParakeetToolkit::archiveName()
{
    return modelName + u".nemo"_s;
}

QString LocalParakeetToolkit::defaultRoot()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(u"Brindove/Parakeet"_s);
}

QString LocalParakeetToolkit::modelFolder(const QString &root)
{
    return QDir(root).filePath(modelName);
}

// Clears two kinds of leftovers, the installer's under the root and those belonging to the model
// folder, and returns the two results added together.
int LocalParakeetToolkit::sweepStaging(const QString &root)
{
    return ModelFileInstaller::sweepStaging(root) + StagingFolder::sweep(modelFolder(root));
}

QString LocalParakeetToolkit::licenceName()
{
    return u"LICENSE.txt"_s;
}

QByteArray LocalParakeetToolkit::licenceNotice(const QStringList &files, const QString &commit)
{
    // Three names read as "a, b and c", two as "a and b" and one stands alone. An empty list gives
    // an empty string, as value(0) does not fail on a missing element.
    const QString list
        = files.size() < 2 ? files.value(0) : files.mid(0, files.size() - 1).join(u", "_s) + u" and "_s + files.last();
    const QString where = commit.isEmpty() ? QString() : u" at commit %1"_s.arg(commit);
    // The four values are substituted in a single call, so a percent sign followed by a digit in a
    // file name is not taken for another placeholder. The text depends only on the arguments,
    // which lets writeLicence() compare it with the file on disk.
    return (u"Parakeet TDT 0.6B v3\n"
            u"\n"
            u"This folder holds the speech recognition model \"parakeet-tdt-0.6b-v3\" by NVIDIA, obtained from the\n"
            u"model hub repository %1 (https://huggingface.co/%1)%2,\n"
            u"%3 %4.\n"
            u"\n"
            u"The model is licensed under the Creative Commons Attribution 4.0 International licence (CC BY 4.0):\n"
            u"https://creativecommons.org/licenses/by/4.0/\n"
            u"\n"
            u"Changes: Brindove converted the downloaded files into its own file layout on this computer, storing\n"
            u"the encoder's weight matrices at 8-bit precision and the decoder's at 16-bit precision. The model is\n"
            u"provided as is, without warranties.\n"_s)
        .arg(repository(), where, files.size() == 1 ? u"file"_s : u"files"_s, list)
        .toUtf8();
}

// Stricter than the test in downloadModels(), which looks only for the record. A folder that lacks
// just the notice is not ready, but calling downloadModels() adds it without fetching the model
// again.
bool LocalParakeetToolkit::isReady(const QString &root)
{
    const QDir folder(modelFolder(root));
    return QFileInfo(folder.filePath(completionRecord)).isFile() && QFileInfo(folder.filePath(licenceName())).isFile();
}

QString LocalParakeetToolkit::downloadModels(const ParakeetModelOptions &options)
{
    checkOptions(options);
    // Held to the end, conversion included. The mutex is not recursive, so nothing called from
    // here may use setAside(), which takes it too.
    const std::lock_guard guard(installLock());
    const QString folder = modelFolder(m_root);
    // Begun only once the lock is held, so a second caller does not reset the status of a download
    // still running.
    m_status.begin();
    try {
        // Tested under the lock: a caller that waited for another's download finds the record here
        // and goes straight to the licence.
        if (!QFileInfo(QDir(folder).filePath(completionRecord)).isFile()) {
            const Fetched fetched = fetchArchive();
            qint64 downloaded = 0;
            for (const ModelHubClient::RepositoryFile &file : fetched.files)
                downloaded += file.size;
            // A verified download kept from an earlier attempt was not checked for its conversion.
            try {
                ModelFileInstaller::requireRoom(folder, 0, conversionRoom(downloaded, folder));
            } catch (const ModelInstallError &error) {
                throw ParakeetToolkitError(u"Brindove couldn't save the Parakeet model: %1"_s.arg(error.userMessage()));
            }
            // The order matters. recordOrigin() extends the record the converter has just left,
            // and the download is removed only after both have succeeded, so a failure in either
            // keeps it for the next attempt.
            convertArchive(fetched.path, folder);
            recordOrigin(folder, fetched);
            // The converted folder is what loads; the download, or a damaged folder set aside,
            // would only double the space taken.
            QDir(QDir(m_root).filePath(archiveFolderName)).removeRecursively();
            // The results of both removals are ignored, as a leftover costs disk space but does
            // not spoil the installed model.
            removeEntry(folder + setAsideSuffix);
        }
        // Outside the condition, so an already converted folder also gets a missing or outdated
        // notice.
        writeLicence(folder);
    } catch (const ParakeetToolkitError &error) {
        // The sentence is compared as well as the flag, so an error already worded as a
        // cancellation is reported as one even if the flag does not show it.
        if (m_status.cancelRequested() || error.userMessage() == cancelledSentence())
            m_status.reportCancelled(error.userMessage());
        else
            m_status.reportFailure(error.userMessage());
        throw;
    }
    m_status.reportReady();
    return folder;
}

// Runs the download as a coroutine on the network thread and blocks the calling thread until it
// has ended. It returns the path of a single archive file or of a folder with the published files,
// and the converter tells them apart by that. Failures leave as ParakeetToolkitError with a
// sentence for the person.
LocalParakeetToolkit::Fetched LocalParakeetToolkit::fetchArchive()
{
    auto transfer = std::make_shared<BlockingTransfer>();
    const QString archiveFolder = QDir(m_root).filePath(archiveFolderName);
    const QString downloads = QDir(m_root).filePath(downloadsFolderName);
    ModelDownloadStatus *status = &m_status;
    const QString converted = modelFolder(m_root);
    // The task gets copies of the paths and the shared transfer instead of this. The status
    // pointer stays good because fetchArchive() does not return before the task has reported its
    // end.
    const bool posted
        = m_network->post([transfer, endpoint = m_hubEndpoint, archiveFolder, downloads, converted, status] {
              async::spawn(transfer->context, [=](TaskContext context) -> QCoro::Task<void> {
                  try {
                      // The network manager belongs to this thread, where its replies arrive.
                      QNetworkAccessManager network;
                      ModelHubClient hub(network, endpoint);
                      // The branch is resolved to a commit once, and both the listing and the
                      // download use that commit. If the branch moves meanwhile, files and digests
                      // still belong together.
                      const QString commit = co_await hub.resolveCommit(context, repository(), u"main"_s);
                      const QList<ModelHubClient::RepositoryFile> files
                          = co_await hub.listFiles(context, repository(), commit);
                      // Returns a pointer into files, or null for an unlisted path. The pointers
                      // gathered in wanted stay valid because files is const and lives in the
                      // coroutine's frame across the waits below.
                      const auto listed = [&files](const QString &path) {
                          const auto found = std::find_if(files.cbegin(), files.cend(),
                              [&path](const ModelHubClient::RepositoryFile &file) { return file.path == path; });
                          return found == files.cend() ? nullptr : &*found;
                      };
                      // The training archive where the hub serves it; otherwise the published layout
                      // of the same weights, every file checked against the digest the hub lists.
                      QList<const ModelHubClient::RepositoryFile *> wanted;
                      // An archive listed without a SHA-256 is passed over in favour of the
                      // published files.
                      if (const auto *archive = listed(archiveName()); archive && !archive->sha256.isEmpty()) {
                          wanted = { archive };
                      } else {
                          for (const QString &name : publishedFiles()) {
                              const auto *file = listed(name);
                              // A single missing file, or one without a digest, discards the whole
                              // set, since the layout is of use only when complete. The empty list
                              // then leads to the error below.
                              if (!file || (file->sha256.isEmpty() && file->blobSha1.isEmpty())) {
                                  wanted.clear();
                                  break;
                              }
                              wanted.append(file);
                          }
                      }
                      if (wanted.isEmpty())
                          throw ParakeetToolkitError(u"The model hub doesn't list the Parakeet model's files with "
                                                     u"checksums, so they can't be downloaded safely."_s);
                      WhisperModelManifest manifest;
                      manifest.repository = repository();
                      manifest.revision = commit;
                      manifest.folder = archiveFolderName;
                      qint64 total = 0;
                      for (const auto *file : wanted) {
                          // Each entry carries exactly one digest: the SHA-256 where the hub lists
                          // it, otherwise the Git blob SHA-1.
                          manifest.files.append(WhisperModelFile { .path = file->path,
                              .size = file->size,
                              .sha256 = file->sha256,
                              .gitBlobSha1 = file->sha256.isEmpty() ? file->blobSha1 : QByteArray() });
                          total += file->size;
                      }
                      // Reported before the first byte arrives, so that progress has a total to be
                      // measured against.
                      status->reportTotal(total);
                      // The shift turns bytes into whole mebibytes: 2500000000 shows as 2384.
                      qCInfo(lcParakeet, "fetching the Parakeet model (%lld MB in %lld files) at %s", total >> 20,
                          qlonglong(wanted.size()), qUtf8Printable(commit));
                      // The room for the conversion is passed along too, so the installer knows of
                      // the space needed after the download and not just for it.
                      transfer->folder = co_await ModelFileInstaller::installInto(
                          context, hub, manifest, archiveFolder, downloads, {},
                          [status](qint64 received, qint64) { status->reportProgress(received); },
                          [status](qint64 received) { status->reportCheckingDownload(received); },
                          conversionRoom(total, converted));
                      // One file can only mean the archive, because the published layout has four.
                      transfer->archived = wanted.size() == 1;
                      transfer->commit = commit;
                      for (const auto *file : wanted)
                          transfer->files.append(*file);
                      // Changed under the lock so that the waiter cannot miss it between testing
                      // the flag and going to sleep.
                      const std::lock_guard done(transfer->lock);
                      transfer->finished = true;
                  } catch (...) {
                      // An exception cannot cross to the waiting thread by itself, so it is stored
                      // here and rethrown there. Whatever is thrown above lands here, which keeps
                      // the waiter from blocking forever on a failed transfer.
                      const std::lock_guard done(transfer->lock);
                      transfer->failure = std::current_exception();
                      transfer->finished = true;
                  }
                  // Sent after the lock is released, so the woken thread can take it at once.
                  transfer->ended.notify_all();
              });
          });
    if (!posted)
        throw ParakeetToolkitError(u"The Parakeet model download couldn't start: its thread has ended."_s);
    {
        std::unique_lock wait(transfer->lock);
        bool cancelling = false;
        // Short slices, so that a cancel stops the transfer promptly.
        while (!transfer->ended.wait_for(wait, std::chrono::milliseconds(50), [&] { return transfer->finished; })) {
            // The flag makes the cancel go out once. The loop still waits for finished afterwards,
            // because the coroutine may be using the files and the status until it has unwound.
            if (!cancelling && m_status.cancelRequested()) {
                cancelling = true;
                transfer->context.cancel();
            }
        }
    }
    // Looked at before the stored failure, so whatever error the cancel provoked reads as a
    // cancellation. A transfer that completed just before the cancel is treated as cancelled too.
    if (m_status.cancelRequested())
        throw ParakeetToolkitError(cancelledSentence());
    if (transfer->failure) {
        // Rethrown to sort the failure by type, with the general Error last so it does not swallow
        // the specific ones. The technical message goes to the log and only the plain sentence
        // travels on.
        try {
            std::rethrow_exception(transfer->failure);
        } catch (const ParakeetToolkitError &) {
            throw;
        } catch (const ModelHubError &error) {
            qCWarning(lcParakeet, "the Parakeet model download failed: %s", qUtf8Printable(error.message()));
            throw ParakeetToolkitError(hubFailureSentence(error));
        } catch (const ModelInstallError &error) {
            qCWarning(lcParakeet, "the Parakeet model could not be installed: %s", qUtf8Printable(error.message()));
            if (error.isVerificationFailure())
                throw ParakeetToolkitError(u"The downloaded Parakeet model didn't match the checksum the model hub "
                                           u"publishes for it, so it wasn't kept. Try again later."_s);
            throw ParakeetToolkitError(u"Brindove couldn't save the Parakeet model: %1"_s.arg(error.userMessage()));
        } catch (const CancellationError &) {
            throw ParakeetToolkitError(cancelledSentence());
        } catch (const Error &error) {
            qCWarning(lcParakeet, "the Parakeet model download failed: %s", qUtf8Printable(error.message()));
            throw ParakeetToolkitError(u"The Parakeet model download failed: %1"_s.arg(error.userMessage()));
        }
    }
    return { transfer->archived ? QDir(transfer->folder).filePath(archiveName()) : transfer->folder, transfer->commit,
        transfer->files };
}

// Needs the converted folder to exist. Keys the converter wrote are kept, apart from the three set
// here.
void LocalParakeetToolkit::recordOrigin(const QString &folder, const Fetched &fetched) const
{
    // The converter's record says what it read; this adds where that came from, for the licence
    // notice and for whoever looks at the folder later.
    const QString path = QDir(folder).filePath(completionRecord);
    QFile existing(path);
    QJsonObject record;
    // A record that cannot be opened or parsed yields an empty object, and the origin is then
    // written on its own. Reading stops at one mebibyte.
    if (existing.open(QIODevice::ReadOnly))
        record = QJsonDocument::fromJson(existing.read(1 << 20)).object();
    existing.close();
    QJsonArray downloaded;
    for (const ModelHubClient::RepositoryFile &file : fetched.files) {
        // JSON numbers are doubles, which hold whole byte counts exactly up to 2 to the power of
        // 53.
        QJsonObject entry { { u"path"_s, file.path }, { u"size"_s, double(file.size) } };
        if (!file.sha256.isEmpty())
            entry.insert(u"sha256"_s, QString::fromLatin1(file.sha256));
        else
            entry.insert(u"gitBlobSha1"_s, QString::fromLatin1(file.blobSha1));
        downloaded.append(entry);
    }
    record.insert(u"repository"_s, repository());
    record.insert(u"commit"_s, fetched.commit);
    record.insert(u"downloaded"_s, downloaded);
    // QSaveFile swaps the new content in at commit, so an interrupted write leaves the previous
    // record whole instead of a truncated one.
    QSaveFile file(path);
    const QByteArray bytes = QJsonDocument(record).toJson(QJsonDocument::Indented);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw ParakeetToolkitError(u"Brindove couldn't record where the Parakeet model in %1 came from."_s.arg(folder));
}

// Replaces whatever is at the folder's path with the converted model. On return the folder holds
// its completion record; failures the converter raises as an Error become a ParakeetToolkitError.
void LocalParakeetToolkit::convertArchive(const QString &archive, const QString &folder)
{
    m_status.reportConverting(0);
    // A folder without its record is what an interrupted older layout left: the converter writes
    // only into a new one.
    // A link there goes as itself, never what it points to.
    const QFileInfo existing(folder);
    // Nothing at the path counts as cleared. The link test precedes the folder test because
    // exists() follows links.
    const bool cleared = existing.isSymLink() || existing.isFile() ? QFile::remove(folder)
        : existing.exists()                                        ? QDir(folder).removeRecursively()
                                                                   : true;
    if (!cleared)
        throw ParakeetToolkitError(u"Brindove couldn't replace the incomplete Parakeet model in %1."_s.arg(folder));
    try {
        // The converter reports its progress through the first callback and asks the second
        // whether to stop, so a cancel takes effect only when it asks.
        m_convert(
            archive, folder, [this](double fraction) { m_status.reportConverting(fraction); },
            [this] { return m_status.cancelRequested(); });
    } catch (const ParakeetToolkitError &) {
        throw;
    } catch (const CancellationError &) {
        throw ParakeetToolkitError(cancelledSentence());
    } catch (const Error &error) {
        // A conversion broken off by a cancel may surface as an ordinary error, so the request is
        // checked before the error is logged as a failure.
        if (m_status.cancelRequested())
            throw ParakeetToolkitError(cancelledSentence());
        qCWarning(lcParakeet, "the Parakeet model archive could not be converted: %s", qUtf8Printable(error.message()));
        throw ParakeetToolkitError(
            u"Brindove couldn't prepare the downloaded Parakeet model: %1"_s.arg(error.userMessage()));
    }
    // Also checked after a normal return, in case the converter finished without noticing the
    // request.
    if (m_status.cancelRequested())
        throw ParakeetToolkitError(cancelledSentence());
    // The converter can be supplied through the options, so its result is verified here. Without
    // the record the folder would be discarded and fetched again on each call.
    if (!QFileInfo(QDir(folder).filePath(completionRecord)).isFile())
        throw ParakeetToolkitError(u"Brindove couldn't prepare the downloaded Parakeet model: the converted folder "
                                   u"is incomplete."_s);
}

// Needs no network: it works from the record alone, and an unreadable record counts as an empty
// one.
void LocalParakeetToolkit::writeLicence(const QString &folder) const
{
    // Named from the folder's record: the files downloaded and their commit; for a folder an
    // older version converted, what its converter read, without a commit.
    QFile source(QDir(folder).filePath(completionRecord));
    const QJsonObject record
        = source.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(source.read(1 << 20)).object() : QJsonObject();
    QStringList files;
    for (const QJsonValue &file : record.value(u"downloaded"_s).toArray())
        files.append(file.toObject().value(u"path"_s).toString());
    if (files.isEmpty() && record.contains(u"archive"_s))
        files.append(record.value(u"archive"_s).toString());
    if (files.isEmpty())
        for (const QJsonValue &file : record.value(u"files"_s).toArray())
            files.append(file.toString());
    // Entries without a usable path came out as empty strings above; they are dropped before the
    // test, so a record holding nothing else falls back to the published names.
    files.removeAll(QString());
    if (files.isEmpty())
        files = publishedFiles();
    const QByteArray notice = licenceNotice(files, record.value(u"commit"_s).toString());
    const QString path = QDir(folder).filePath(licenceName());
    QFile existing(path);
    // An identical notice is left alone, so repeated calls to downloadModels() do not rewrite the
    // file.
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == notice)
        return;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(notice) != notice.size() || !file.commit())
        throw ParakeetToolkitError(u"Brindove couldn't write the Parakeet model's licence notice in %1."_s.arg(folder));
}

// Loads from the given directory and downloads nothing. After a failure in the toolkit's own
// folder, fetching a fresh copy is left to the next downloadModels() call.
std::shared_ptr<ParakeetModels> LocalParakeetToolkit::loadModels(
    const QString &directory, const ParakeetModelOptions &options)
{
    checkOptions(options);
    try {
        return std::make_shared<LoadedParakeetModels>(ParakeetModel::load(directory, m_threads));
    } catch (const Error &error) {
        // The detail (paths, tensor names) is for the log; the person reads what happens next.
        qCWarning(lcParakeet, "the Parakeet model could not be loaded: %s", qUtf8Printable(error.message()));
        // Only the folder this toolkit manages may be moved away. A directory from elsewhere
        // belongs to the caller and stays as it is.
        if (QDir::cleanPath(directory) != modelFolder(m_root))
            throw ParakeetToolkitError(u"Brindove couldn't load the Parakeet model from the folder it was given."_s);
        setAside(modelFolder(m_root));
        m_status.reportFailure(damagedSentence());
        throw ParakeetToolkitError(damagedSentence());
    }
}

void LocalParakeetToolkit::setAside(const QString &folder)
{
    // Not while a download writes the folder.
    const std::lock_guard guard(installLock());
    const QString aside = folder + setAsideSuffix;
    // One copy at most: the model is large.
    if (removeEntry(aside) && QDir().rename(folder, aside)) {
        qCInfo(lcParakeet, "the Parakeet model folder that failed to load was set aside");
        return;
    }
    // Without its record the folder is replaced whole by the next download.
    if (!QFile::remove(QDir(folder).filePath(completionRecord)))
        qCWarning(lcParakeet, "the Parakeet model folder that failed to load could not be set aside");
}

std::unique_ptr<ParakeetRecognizer> LocalParakeetToolkit::makeRecognizer()
{
    return std::make_unique<LocalParakeetRecognizer>();
}

// Serves both as the download list and as the licence's last resort. fetchArchive() recognises the
// archive by a count of one, so this list must keep more than one name.
QStringList LocalParakeetToolkit::publishedFiles()
{
    return { u"config.json"_s, u"processor_config.json"_s, u"tokenizer.json"_s, u"model.safetensors"_s };
}

// Chooses by what lies at the path: a folder holds the published files, while a plain file is the
// training archive.
LocalParakeetToolkit::Convert LocalParakeetToolkit::archiveConverter()
{
    return [](const QString &archive, const QString &folder, const std::function<void(double)> &progress,
               const std::function<bool()> &cancelled) {
        if (QFileInfo(archive).isDir())
            ParakeetArchiveConverter::convertPublished(archive, folder, progress, cancelled);
        else
            ParakeetArchiveConverter::convert(archive, folder, progress, cancelled);
    };
}

// Each call makes a separate toolkit, but they share the default status object and the install
// lock, so their downloads still run one after another.
std::shared_ptr<ParakeetToolkit> ParakeetToolkit::platformDefault()
{
    return std::make_shared<LocalParakeetToolkit>();
}

} // namespace velmora
