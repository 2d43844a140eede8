#include "Platform/Whisper/WhisperModelSources.h"

#include "Platform/ModelFileInstaller.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// The hub repository of the ggml conversions of the published Whisper checkpoints. Its publisher
// lists a SHA-1 and a rounded size for each file, and no commit: files come from the main branch,
// and the digest, checked over the whole file, is what guarantees the bytes.
const QString ggmlRepository = u"ggerganov/whisper.cpp"_s;
constexpr qint64 mebibyte = qint64(1) << 20;

WhisperModelSource source(const QString &model, const QString &file, qint64 approximateSize, const QByteArray &sha1)
{
    WhisperModelSource made;
    made.model = model;
    made.manifest.repository = ggmlRepository;
    made.manifest.folder = u"openai_whisper-"_s + model;
    WhisperModelFile published;
    published.path = file;
    published.sha1 = sha1;
    published.approximateSize = approximateSize;
    made.manifest.files = { published };
    return made;
}

} // namespace

bool WhisperModelSource::isVerified() const
{
    return !manifest.files.isEmpty() && ModelFileInstaller::manifestProblem(manifest).isEmpty();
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
        const QString id = entry.value(u"id"_s).toString();
        const QString repository = entry.value(u"repository"_s).toString();
        const QString folder = entry.value(u"folder"_s).toString();
        const QString name = entry.value(u"file"_s).toString();
        const qint64 size = entry.value(u"size"_s).toInteger(-1);
        // The names become folders under the models root: one plain segment each (the repository
        // owner/name pair being the only slash). A leading colon would make Qt read the joined
        // path as one of its resources instead.
        const auto plain = [](const QString &part) {
            return !part.isEmpty() && part != u"."_s && part != u".."_s && !part.contains(u'/') && !part.contains(u'\\')
                && !part.startsWith(u':');
        };
        const QStringList owner = repository.split(u'/');
        if (id.isEmpty() || owner.size() != 2 || !plain(owner[0]) || !plain(owner[1]) || !plain(folder) || !plain(name)
            || size <= 0) {
            *error = u"%1 lists a model without a plain id, repository, folder, file and size"_s.arg(path);
            return {};
        }
        WhisperModelSource made = source(id, name, size, entry.value(u"sha1"_s).toString().toLatin1());
        made.manifest.repository = repository;
        made.manifest.folder = folder;
        made.manifest.files.first().size = size;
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
    static const QList<WhisperModelSource> table {
        source(u"base"_s, u"ggml-base.bin"_s, 142 * mebibyte, "465707469ff3a37a2b9b8d8f89f2f99de7299dac"),
        source(u"small"_s, u"ggml-small.bin"_s, 466 * mebibyte, "55356645c2b361a969dfd0ef2c5a50d530afd8d5"),
        // The large-v3 checkpoint of 2024-09-30 with four decoder layers ("turbo").
        source(u"large-v3-v20240930"_s, u"ggml-large-v3-turbo.bin"_s, 1536 * mebibyte,
            "4af2b29d7ec73d781377bfd1758ca957a807e941"),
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
