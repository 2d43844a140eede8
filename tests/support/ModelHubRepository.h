#pragma once

#include "support/HttpWire.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>
#include <tuple>

namespace velmora::test {

class LoopbackHttpServer;

// One repository of a model hub as its listing and file endpoints speak: GET /api/models/<id>/
// revision/main names the commit, GET /api/models/<id>/tree/<commit> lists the files recursively
// (files in large-file storage with their SHA-256, the rest with git blob SHA-1s), and GET
// /<id>/resolve/<commit>/<path> serves each file, honouring "Range: bytes=<first>-".
struct ModelHubRepository
{
    struct File
    {
        QByteArray bytes;
        bool large = false; // listed with its SHA-256
        std::optional<QByteArray> listedAs = {}; // digest and size from these bytes instead
    };

    QString id;
    QString commit = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    QMap<QString, File> files;
    // Listing entries a page; 0: one page. Further pages are named by Link headers, as the hub's.
    int pageSize = 0;

    // Folders that pass the engine's kind detection: weights whose header names the kind's
    // tensors (`padding` bytes of data after it), the configuration and a tokenizer.
    static QMap<QString, File> speechModel(qsizetype padding = 60000);
    static QMap<QString, File> punctuationModel(qsizetype padding = 60000);
    // Every file under a folder, by its path there; weights in large-file storage.
    static QMap<QString, File> folderFiles(const QString &folder);
    static QByteArray gitBlobSha1(const QByteArray &bytes);

    QByteArray filePath(const QString &path) const;
    QByteArray apiPath(const QString &tail) const; // "/api/models/<id>" + tail
    QByteArray listing(int from = 0, int count = -1) const;
    // Status, further headers and body; 404 for anything not of this repository.
    std::tuple<int, HttpHeaders, QByteArray> answer(const RecordedRequest &request) const;
    // Routes for the endpoints, answered from the files as they are at each request.
    void serve(LoopbackHttpServer &server) const;
};

} // namespace velmora::test
