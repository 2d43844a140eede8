#include "Platform/Whisper/WhisperModelSources.h"

#include "Platform/ModelFileInstaller.h"
#include "Platform/Whisper/WhisperCheckpointConverter.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

WhisperModelSource ggmlSource(
    const QString &model, const QString &repository, const QString &folder, const WhisperModelFile &file)
{
    WhisperModelSource made;
    made.model = model;
    made.manifest.repository = repository;
    made.manifest.folder = folder;
    made.manifest.files = { file };
    return made;
}

WhisperModelSource checkpointSource(const QString &model, const QString &repository, const QString &commit,
    const QList<WhisperModelFile> &files, qint64 convertedSize = 0)
{
    WhisperModelSource made;
    made.model = model;
    made.convertedSize = convertedSize;
    made.format = WhisperModelSource::Format::checkpoint;
    made.manifest.repository = repository;
    made.manifest.revision = commit;
    made.manifest.folder = u"openai_whisper-"_s + model;
    made.manifest.files = files;
    return made;
}

WhisperModelFile lfsFile(const QString &path, qint64 size, const QByteArray &sha256)
{
    return WhisperModelFile { path, size, sha256 };
}

WhisperModelFile gitFile(const QString &path, qint64 size, const QByteArray &blob)
{
    WhisperModelFile file { path, size, {} };
    file.gitBlobSha1 = blob;
    return file;
}

// The names become folders under the models root: one plain segment each (the repository
// owner/name pair being the only slash). A leading colon would make Qt read the joined path as
// one of its resources instead.
bool plain(const QString &part)
{
    return !part.isEmpty() && part != u"."_s && part != u".."_s && !part.contains(u'/') && !part.contains(u'\\')
        && !part.startsWith(u':');
}

// A string field, or empty when it is absent or of another type.
QString text(const QJsonObject &entry, const QString &key)
{
    const QJsonValue value = entry.value(key);
    return value.isString() ? value.toString() : QString();
}

qint64 size(const QJsonObject &entry)
{
    const QJsonValue value = entry.value(u"size"_s);
    return value.isDouble() && value.toDouble() == double(value.toInteger()) ? value.toInteger(-1) : -1;
}

} // namespace

qint64 WhisperModelSource::conversionBytes() const
{
    if (format != Format::checkpoint)
        return 0;
    if (convertedSize > 0)
        return convertedSize;
    // The header, the largest mel filter bank the converter accepts, and every tensor's header
    // take less than two mebibytes; each token takes fewer bytes in the ggml file than in vocab.json.
    qint64 bound = 2 << 20;
    for (const WhisperModelFile &file : manifest.files)
        bound += file.path == u"model.safetensors"_s ? 2 * file.expectedSize()
            : file.path == u"vocab.json"_s           ? file.expectedSize()
                                                     : 0;
    return bound;
}

qint64 WhisperModelSource::roomToInstall() const
{
    qint64 room = conversionBytes();
    for (const WhisperModelFile &file : manifest.files)
        room += ModelFileInstaller::reservedBytes(file);
    return room;
}

bool WhisperModelSource::isVerified() const
{
    if (manifest.files.isEmpty() || !ModelFileInstaller::manifestProblem(manifest).isEmpty())
        return false;
    if (format == Format::ggml)
        return true;
    QStringList paths;
    for (const WhisperModelFile &file : manifest.files)
        paths.append(file.path);
    paths.sort();
    return !manifest.revision.isEmpty() && paths == whisper::WhisperCheckpointConverter::checkpointFiles();
}

QList<WhisperModelSource> WhisperModelSource::readCatalogueFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = u"cannot open %1: %2"_s.arg(path, file.errorString());
        return {};
    }
    return readCatalogue(file.read(1 << 20), path, error);
}

QList<WhisperModelSource> WhisperModelSource::readCatalogue(
    const QByteArray &bytes, const QString &path, QString *error)
{
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parse);
    if (parse.error != QJsonParseError::NoError || !document.isObject()) {
        *error = u"%1 is not a JSON object"_s.arg(path);
        return {};
    }
    // A mirror of the hub: its address is where every listed file is fetched from. The files are
    // still checked against the catalogue's digests; plain http only where nothing crosses a network.
    QUrl endpoint;
    if (const QJsonValue named = document.object().value(u"endpoint"_s); !named.isUndefined()) {
        endpoint = QUrl(named.toString(), QUrl::StrictMode);
        const QString host = endpoint.host();
        const bool loopback = host == u"127.0.0.1"_s || host == u"localhost"_s || host == u"::1"_s;
        const bool safe = endpoint.scheme() == u"https"_s || (endpoint.scheme() == u"http"_s && loopback);
        if (!named.isString() || !endpoint.isValid() || host.isEmpty() || !safe || endpoint.hasQuery()
            || !endpoint.userInfo().isEmpty()) {
            *error = u"%1 names an endpoint that is neither an https address nor http on this computer"_s.arg(path);
            return {};
        }
    }
    QList<WhisperModelSource> sources;
    for (const QJsonValue &value : document.object().value(u"models"_s).toArray()) {
        const QJsonObject entry = value.toObject();
        const QString id = text(entry, u"id"_s);
        const QString repository = text(entry, u"repository"_s);
        const QString folder = text(entry, u"folder"_s);
        const QStringList owner = repository.split(u'/');
        if (id.isEmpty() || owner.size() != 2 || !plain(owner[0]) || !plain(owner[1]) || !plain(folder)) {
            *error = u"%1 lists a model without a plain id, repository and folder"_s.arg(path);
            return {};
        }
        WhisperModelSource made;
        const QString checkpointProblem
            = u"%1 lists a checkpoint without a pinned commit and the size and one digest of each of %2, once each"_s
                  .arg(path, whisper::WhisperCheckpointConverter::checkpointFiles().join(u", "_s));
        if (entry.contains(u"checkpoint"_s)) {
            // A checkpoint is converted after its download: only a pinned commit and every file's
            // exact size and digest let what was converted be named in the converted folder.
            QList<WhisperModelFile> files;
            for (const QJsonValue &listed : entry.value(u"checkpoint"_s).toArray()) {
                const QJsonObject file = listed.toObject();
                const QByteArray sha256 = text(file, u"sha256"_s).toLatin1();
                const QByteArray blob = text(file, u"gitBlobSha1"_s).toLatin1();
                WhisperModelFile wanted = sha256.isEmpty() ? gitFile(text(file, u"path"_s), size(file), blob)
                                                           : lfsFile(text(file, u"path"_s), size(file), sha256);
                if (!sha256.isEmpty() && !blob.isEmpty()) {
                    *error = checkpointProblem;
                    return {};
                }
                files.append(wanted);
            }
            made = checkpointSource(id, repository, text(entry, u"revision"_s), files);
            made.manifest.folder = folder;
            if (entry.contains(u"file"_s) || !made.isVerified()) {
                *error = checkpointProblem;
                return {};
            }
            if (entry.contains(u"convertedSize"_s)) {
                made.convertedSize = size(QJsonObject { { u"size"_s, entry.value(u"convertedSize"_s) } });
                if (made.convertedSize <= 0) {
                    *error = u"%1 states a converted size that is not a positive whole number"_s.arg(path);
                    return {};
                }
            }
        } else {
            const QString name = text(entry, u"file"_s);
            const qint64 bytes = size(entry);
            if (!plain(name) || bytes <= 0) {
                *error = u"%1 lists a model without a plain file name and size"_s.arg(path);
                return {};
            }
            WhisperModelFile file;
            file.path = name;
            file.size = bytes;
            file.approximateSize = bytes;
            file.sha1 = text(entry, u"sha1"_s).toLatin1();
            made = ggmlSource(id, repository, folder, file);
        }
        made.endpoint = endpoint;
        sources.append(made);
    }
    if (sources.isEmpty())
        *error = u"%1 lists no model"_s.arg(path);
    return sources;
}

const QList<WhisperModelSource> &WhisperModelSource::catalogue()
{
    static const QList<WhisperModelSource> overridden = [] {
        const QString path = qEnvironmentVariable("BRINDOVE_WHISPER_CATALOGUE");
        if (path.isEmpty())
            return QList<WhisperModelSource>();
        QString error;
        QList<WhisperModelSource> read = readCatalogueFile(path, &error);
        if (read.isEmpty())
            qWarning().noquote() << u"event=whisper_catalogue_ignored reason="_s + error;
        return read;
    }();
    if (!overridden.isEmpty())
        return overridden;
    // Each checkpoint as its publisher serves it, pinned at a commit with the sizes and digests of
    // the hub's listing at that commit, then converted on this computer. The ggml conversions in
    // ggerganov/whisper.cpp are not kept as a second source: the hub this app is built against
    // refuses that repository (403), it pins no commit, and a fallback to it would need a second
    // installed layout and a path that no test against the real hub can reach. A mirror's
    // catalogue file can still list ggml files. The last figure of each is what its conversion
    // writes: the ggml file of the model's shape (matrices as f16, the rest as f32), its tokens
    // counted at the size of vocab.json.
    static const QList<WhisperModelSource> table {
        checkpointSource(u"base"_s, u"openai/whisper-base"_s, u"e37978b90ca9030d5170a5c07aadb050351a65bb"_s,
            {
                gitFile(u"config.json"_s, 1983, "708cca09e7e8a9364e444efe8b4f9c2691fc5f51"),
                lfsFile(u"model.safetensors"_s, 290403936,
                    "07cadb9f25677c8d50df603e66a98fbd842cce45047139baeb16e6219a1e807b"),
                gitFile(u"preprocessor_config.json"_s, 184990, "c2048dfa9fd94a052e62e908d2c4dfb18534b4d2"),
                gitFile(u"vocab.json"_s, 835550, "d7016e21da8776c8a9d577d0f559600f09a240eb"),
            },
            148'278'930),
        checkpointSource(u"small"_s, u"openai/whisper-small"_s, u"973afd24965f72e36ca33b3055d56a652f456b4d"_s,
            {
                gitFile(u"config.json"_s, 1967, "113bb3efe3a7396f2ea629eef12637bd8085238d"),
                lfsFile(u"model.safetensors"_s, 966995080,
                    "1d7734884874f1a1513ed9aa760a4f8e97aaa02fd6d93a3a85d27b2ae9ca596b"),
                gitFile(u"preprocessor_config.json"_s, 184990, "c2048dfa9fd94a052e62e908d2c4dfb18534b4d2"),
                gitFile(u"vocab.json"_s, 835550, "d7016e21da8776c8a9d577d0f559600f09a240eb"),
            },
            487'929'432),
        // The large-v3 checkpoint of 2024-09-30 with four decoder layers ("turbo").
        checkpointSource(u"large-v3-v20240930"_s, u"openai/whisper-large-v3-turbo"_s,
            u"41f01f3fe87f28c78e2fbf8b568835947dd65ed9"_s,
            {
                gitFile(u"config.json"_s, 1256, "ad2f44ff1ed66e12765b2392dc041469db91a462"),
                lfsFile(u"model.safetensors"_s, 1617824864,
                    "542566a422ae4f3fd23f1ba11add198fca01bbf82e66e6a2857b3f608b1eb9d1"),
                gitFile(u"preprocessor_config.json"_s, 340, "931c77a740890c46365c7ae0c9d350ba3cca908f"),
                gitFile(u"vocab.json"_s, 1036558, "0f3456460629e21d559c6daa23ab6ce3644e8271"),
            },
            1'625'083'748),
    };
    return table;
}

std::optional<WhisperModelSource> WhisperModelSource::find(
    const QList<WhisperModelSource> &sources, const QString &model)
{
    const QString id = model == u"large-v3"_s ? u"large-v3-v20240930"_s : model;
    for (const WhisperModelSource &entry : sources) {
        if (entry.model == id)
            return entry;
    }
    return std::nullopt;
}

} // namespace velmora
