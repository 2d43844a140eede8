/*
 * Pins which model files the app uses and passes that list to ModelFileInstaller for each question
 * about them. The folder, the installed check and the download all build the same manifest(), so
 * they cannot disagree about the files or the revision.
 */
#include "Platform/TextEmbedding/SentenceEmbeddingModel.h"

#include "Platform/ModelFileInstaller.h"

#include <QDir>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Leaves the SHA-256 field empty and fills the git blob SHA-1 instead.
WhisperModelFile gitFile(const QString &path, qint64 size, const QByteArray &blob)
{
    WhisperModelFile file { path, size, {} };
    file.gitBlobSha1 = blob;
    return file;
}

} // namespace

WhisperModelManifest SentenceEmbeddingModel::manifest()
{
    // The digests the hub lists for this commit: SHA-256 for the weights in large-file storage,
    // the git blob SHA-1 for the small files.
    WhisperModelManifest made;
    made.repository = u"sentence-transformers/all-MiniLM-L6-v2"_s;
    made.revision = u"1110a243fdf4706b3f48f1d95db1a4f5529b4d41"_s;
    made.folder = u"all-MiniLM-L6-v2"_s;
    // Paths are relative to the model's folder and are the five that SentenceEncoder::modelFiles()
    // names. Sizes and digests belong to the revision above, so they change together with it.
    made.files = {
        gitFile(u"1_Pooling/config.json"_s, 190, "d1514c3162bbe87b343f565fadc62e6c06f04f03"),
        gitFile(u"config.json"_s, 612, "72b987fd805cfa2b58c4c8c952b274a11bfd5a00"),
        WhisperModelFile {
            u"model.safetensors"_s, 90868376, "53aa51172d142c89d9012cce15ae4d6cc0ca6895895114379cacb4fab128d9db" },
        gitFile(u"sentence_bert_config.json"_s, 53, "59d594003bf59880a884c574bf88ef7555bb0202"),
        gitFile(u"tokenizer.json"_s, 466247, "cb202bfe2e3c98645018a6d12f182a434c9d3e02"),
    };
    return made;
}

QString SentenceEmbeddingModel::defaultRoot()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(u"Brindove/SentenceEmbedding"_s);
}

QString SentenceEmbeddingModel::folder(const QString &root)
{
    return ModelFileInstaller::installedFolder(root, manifest());
}

bool SentenceEmbeddingModel::isInstalled(const QString &root)
{
    return ModelFileInstaller::isInstalled(root, manifest());
}

// The root and callbacks are taken by value because the coroutine may outlive the caller's
// arguments; the hub is a reference and has to live until the task ends.
QCoro::Task<QString> SentenceEmbeddingModel::install(TaskContext context, ModelHubClient &hub, QString root,
    std::function<void(double)> progress, std::function<void(qint64, qint64)> bytes)
{
    co_return co_await ModelFileInstaller::install(
        std::move(context), hub, manifest(), std::move(root), std::move(progress), std::move(bytes));
}

} // namespace velmora
