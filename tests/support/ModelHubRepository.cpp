/*
 * Answers a model hub's revision, tree and file requests from files held in memory. The static
 * builders produce file maps, listing() turns the map into JSON entries with digests, and answer()
 * picks the response by comparing the request path with the paths built from `id`, `commit` and
 * the file names. serve() registers those paths on a loopback server and passes matching requests
 * to answer(), so the content is looked up anew each time.
 */
#include "support/ModelHubRepository.h"

#include "support/LoopbackHttpServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QtEndian>

using namespace Qt::StringLiterals;

namespace velmora::test {

namespace {

// The layout is an 8-byte little-endian header length, the JSON header, then the filler. For the
// single tensor "a" the compact JSON is 32 bytes, so the file starts with 0x20 and seven zero
// bytes. `padding` counts the filler alone, not the whole file.
QByteArray safetensors(const QStringList &tensors, qsizetype padding)
{
    QJsonObject header;
    for (const QString &name : tensors)
        header.insert(name, QJsonObject { { u"dtype"_s, u"F16"_s }, { u"shape"_s, QJsonArray {} } });
    const QByteArray json = QJsonDocument(header).toJson(QJsonDocument::Compact);
    QByteArray bytes(8, '\0');
    qToLittleEndian<quint64>(quint64(json.size()), bytes.data());
    return bytes + json + QByteArray(padding, 'w');
}

} // namespace

// The README is there as a file that the model itself does not need, so a listing holds more than
// the model's own files.
QMap<QString, ModelHubRepository::File> ModelHubRepository::speechModel(qsizetype padding)
{
    return {
        { u"model.safetensors"_s,
            { safetensors({ u"encoder.input_linear.weight"_s, u"encoder.out.weight"_s }, padding), true } },
        { u"config.json"_s, { R"({"model_type": "granite_speech5_ctc"})" } },
        { u"tokenizer.json"_s, { "{}" } },
        { u"README.md"_s, { "not a model file" } },
    };
}

QMap<QString, ModelHubRepository::File> ModelHubRepository::punctuationModel(qsizetype padding)
{
    return {
        { u"model.safetensors"_s,
            { safetensors({ u"embeddings.word.weight"_s, u"decoder.post.1.weight"_s }, padding), true } },
        { u"mlx_config.json"_s, { R"({"architecture": "bert-punctuation-capitalization-segmentation"})" } },
        { u"tokenizer.json"_s, { "{}" } },
    };
}

QMap<QString, ModelHubRepository::File> ModelHubRepository::folderFiles(const QString &folder)
{
    QMap<QString, File> files;
    // Hidden files are not visited, as the filter does not ask for them. An unreadable file ends
    // the program instead of leaving a gap in the map.
    for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly))
            qFatal("cannot read %s", qPrintable(file.fileName()));
        const QString path = QDir(folder).relativeFilePath(file.fileName());
        files.insert(path, { file.readAll(), path.endsWith(QStringLiteral(".safetensors")) });
    }
    return files;
}

// Git hashes a blob with a header in front: for the two bytes "{}" the input is "blob 2", a NUL
// byte, then "{}". The result is therefore not the plain SHA-1 of the bytes.
QByteArray ModelHubRepository::gitBlobSha1(const QByteArray &bytes)
{
    return QCryptographicHash::hash(
        QByteArray("blob " + QByteArray::number(bytes.size()) + '\0' + bytes), QCryptographicHash::Sha1)
        .toHex();
}

QByteArray ModelHubRepository::filePath(const QString &path) const
{
    return QByteArray("/" + id.toUtf8() + "/resolve/" + commit.toUtf8() + "/" + path.toUtf8());
}

QByteArray ModelHubRepository::apiPath(const QString &tail) const
{
    return QByteArray("/api/models/" + id.toUtf8() + tail.toUtf8());
}

QByteArray ModelHubRepository::listing(int from, int count) const
{
    // A directory entry takes index 0, so the files start at index 1, in the map's key order;
    // answer() counts on this extra entry when paging.
    QJsonArray entries { QJsonObject { { u"type"_s, u"directory"_s }, { u"path"_s, u"extra"_s } } };
    for (auto file = files.begin(); file != files.end(); ++file) {
        // `listedAs` changes only the size and digests shown here; answer() still sends `bytes`,
        // so the two can be made to disagree.
        const QByteArray &listed = file->listedAs.value_or(file->bytes);
        QJsonObject entry { { u"type"_s, u"file"_s }, { u"path"_s, file.key() }, { u"size"_s, double(listed.size()) } };
        if (file->large) {
            // For a large file the outer id is that of a git pointer, here a fixed text, and says
            // nothing about the content. The content's digest is the SHA-256 under "lfs".
            entry.insert(u"oid"_s, QString::fromLatin1(gitBlobSha1("pointer")));
            entry.insert(u"lfs"_s,
                QJsonObject {
                    { u"oid"_s,
                        QString::fromLatin1(QCryptographicHash::hash(listed, QCryptographicHash::Sha256).toHex()) },
                    { u"size"_s, double(listed.size()) }, { u"pointerSize"_s, 134 } });
        } else {
            entry.insert(u"oid"_s, QString::fromLatin1(gitBlobSha1(listed)));
        }
        entries.append(entry);
    }
    QJsonArray page;
    // A negative count means no limit, and a start past the last entry gives an empty array.
    for (int index = from; index < entries.size() && (count < 0 || index < from + count); ++index)
        page.append(entries[index]);
    return QJsonDocument(page).toJson(QJsonDocument::Compact);
}

std::tuple<int, HttpHeaders, QByteArray> ModelHubRepository::answer(const RecordedRequest &request) const
{
    if (request.path == apiPath(u"/revision/main"_s))
        return { 200, {}, QJsonDocument(QJsonObject { { u"sha"_s, commit } }).toJson() };
    if (request.path == apiPath(u"/tree/"_s + commit)) {
        if (pageSize <= 0)
            return { 200, {}, listing() };
        // The first request has no cursor, which converts to 0. With three files and a page size
        // of 2 there are four entries: the first page links to cursor 2, and the second has no
        // link because 2 + 2 is not below 4.
        const int from = request.query.queryItemValue(u"cursor"_s).toInt();
        HttpHeaders headers;
        if (from + pageSize < files.size() + 1) // the folder entry comes first
            headers.append({ "Link",
                QByteArray("<" + apiPath(u"/tree/"_s + commit)
                    + "?recursive=true&cursor=" + QByteArray::number(from + pageSize) + ">; rel=\"next\"") });
        return { 200, headers, listing(from, pageSize) };
    }
    for (auto file = files.begin(); file != files.end(); ++file) {
        if (request.path != filePath(file.key()))
            continue;
        const QByteArray range = request.header("Range");
        // "bytes=10-" on a file of 100 bytes gives "bytes 10-99/100" and the last 90 bytes.
        if (range.startsWith("bytes=") && range.endsWith('-')) {
            const qint64 from = range.mid(6, range.size() - 7).toLongLong();
            const QByteArray last = QByteArray::number(file->bytes.size() - 1);
            const QByteArray total = QByteArray::number(file->bytes.size());
            return { 206,
                { { "Content-Range", QByteArray("bytes " + QByteArray::number(from) + "-" + last + "/" + total) } },
                file->bytes.mid(from) };
        }
        return { 200, {}, file->bytes };
    }
    return { 404, {}, "{\"error\":\"Repository not found\"}" };
}

// The paths are fixed at this call, while the handlers read the repository through `this`: it must
// outlive their use, and a file added later gets no route here. One removed later is answered 404.
void ModelHubRepository::serve(LoopbackHttpServer &server) const
{
    QList<QByteArray> paths { apiPath(u"/revision/main"_s), apiPath(u"/tree/"_s + commit) };
    for (const QString &path : files.keys())
        paths.append(filePath(path));
    for (const QByteArray &path : paths)
        server.on("GET", path, [this](const RecordedRequest &request) {
            auto [status, headers, body] = answer(request);
            Response response(status, body);
            for (const auto &[name, value] : headers)
                response.header(name, value);
            return response;
        });
}

} // namespace velmora::test
