#pragma once

#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskContext.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <QSslConfiguration>

#include <qcoro/qcorotask.h>

#include <optional>

#include <functional>

class QNetworkAccessManager;

namespace velmora {

class RussianAudioPackError final : public Error
{
public:
    enum class Kind { invalidManifest, unsafeDestination, missingFiles, invalidFile, downloadFailed };
    explicit RussianAudioPackError(Kind kind);

    Kind kind() const { return m_kind; }
    QString userMessage() const override;

private:
    Kind m_kind;
};

// One file of the pack: where it lives under the pack root, where it comes from, and what it holds.
struct RussianAudioModelFile
{
    QString relativePath; // "/"-separated
    QString url; // absolute https URL on the model host
    qint64 bytes = 0;
    QString sha256; // 64 lowercase hex digits

    bool operator==(const RussianAudioModelFile &) const = default;
};

// What the build compiled in about the catalogue it ships.
struct RussianAudioCatalogue
{
    QString modelHost;
    QString diarizerListSHA256; // of the shipped "RussianAudio/sortformer-files.json"; empty: no catalogue
    std::optional<RussianAudioModelFile> recognizer; // only when the build names a native recognizer library

    static RussianAudioCatalogue ofBuild();
};

// The pack's catalogue, validated entry by entry: nothing it names can leave the pack root or come
// from anywhere but the model host over https.
struct RussianAudioModelManifest
{
    QList<RussianAudioModelFile> files; // sorted by relativePath
    QString digest; // SHA-256 of canonicalJSON(files): names this exact catalogue

    // Throws RussianAudioPackError::invalidManifest.
    static RussianAudioModelManifest make(QList<RussianAudioModelFile> files, const QString &modelHost);
    // The catalogue this build ships: fromBundle of the app's data folder and the build's catalogue.
    static RussianAudioModelManifest bundled();
    // The diarizer list under `bundle`'s "RussianAudio", checked against the compiled-in digest, plus
    // the recognizer entry. No catalogue, bundle or list, or a digest that differs, throws
    // invalidManifest; an unreadable or malformed list throws its own Error.
    static RussianAudioModelManifest fromBundle(
        const std::optional<QString> &bundle, const RussianAudioCatalogue &catalogue);
    // Compact, keys sorted, every "/" escaped: the form the completion marker's digest was made from.
    static QByteArray canonicalJSON(const QList<RussianAudioModelFile> &files);
};

// A licence notice as shipped, to be found byte for byte under the pack root.
struct RussianAudioNotice
{
    QString relativePath; // "licenses/<name>.txt"
    QByteArray bytes;
};

namespace RussianAudioModelStore {

inline constexpr qint64 hashChunkBytes = 1'048'576;

// The six licence notices shipped under `bundle`'s "RussianAudio", in their fixed order, to be
// written under "licenses/". Throws invalidManifest when the bundle or a notice is missing.
QList<RussianAudioNotice> bundledNotices(const std::optional<QString> &bundle);
QList<RussianAudioNotice> bundledNotices();

// <application data>/Brindove/russian-audio/v1
QString defaultRoot();
// The native recognizer's model file under `root`.
QString zadazidERModelPath(const QString &root);
// The speaker diarizer's model folder under `root` (its config.json and model.safetensors).
QString sortformerModelPath(const QString &root);
// The path under `root` that `relativePath` names, checked component by component without following
// links: a link anywhere, a non-folder on the way, an empty, "." or ".." component or a backslash
// throws unsafeDestination. Components that do not exist yet are accepted.
QString destination(const QString &root, const QString &relativePath);
// Cheap: the marker names this manifest, every file has its size and every notice its bytes.
// Never throws.
bool readyOnDisk(
    const QString &root, const RussianAudioModelManifest &manifest, const QList<RussianAudioNotice> &notices = {});
// Hashes the file in 1 MiB chunks, opened without following a link. Throws invalidFile, a
// file-system Error, or CancellationError between chunks.
void verifyFile(const TaskContext &context, const QString &path, const RussianAudioModelFile &file);
// readyOnDisk, then every file hashed in manifest order. Throws missingFiles when not ready.
void verify(const TaskContext &context, const QString &root, const RussianAudioModelManifest &manifest,
    const QList<RussianAudioNotice> &notices = {});
// The completion marker's bytes for `manifest`.
QByteArray markerJSON(const RussianAudioModelManifest &manifest);

// Fetches `url` into `target`, a new file inside the installation's staging folder, calling
// `written` (from any thread) with the bytes written so far.
using Download = std::function<QCoro::Task<void>(
    TaskContext context, QString url, QString target, std::function<void(qint64 written)> written)>;
// The installation's overall progress, 0 to 1; may be called from any thread and out of order.
using Progress = std::function<void(double fraction)>;

// Downloads what is missing or broken through a staging folder inside the root, verifies the whole
// pack, writes the notices and finally the marker, then deletes files the catalogue no longer
// names. The staging folder is removed on every way out. Blocking file work runs on the calling
// thread.
QCoro::Task<void> install(TaskContext context, QString root, RussianAudioModelManifest manifest,
    QList<RussianAudioNotice> notices, Download download, Progress progress);

// The download the pack uses: https only, redirects only to https, the body streamed straight into
// `target` (created new, never through a link) so memory stays flat. Any failure, a status other
// than 200 or a body whose length differs from its declared length is downloadFailed.
Download httpsDownload(QNetworkAccessManager &session, std::optional<QSslConfiguration> tls = std::nullopt);

} // namespace RussianAudioModelStore

} // namespace velmora
