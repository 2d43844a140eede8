// What the model installer reads about the hub's files: a catalogue of the models published there
// (repository, folder, file, digest, size) and the Content-Range of a resumed download. No input
// crashes a reader; a listed model's folder and file lie below the models folder.
#include "FuzzSupport.h"

#include "Platform/ModelFileInstaller.h"
#include "Platform/ModelHubClient.h"
#include "Platform/Whisper/WhisperModelInstall.h"
#include "Platform/Whisper/WhisperModelSources.h"

#include <QDir>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

void catalogue(const QByteArray &bytes)
{
    QString error;
    const QList<WhisperModelSource> sources = WhisperModelSource::readCatalogue(bytes, u"catalogue.json"_s, &error);
    fuzz::require(sources.isEmpty() != error.isEmpty(), "a catalogue read with both models and an error");
    const QString root = u"/models"_s;
    for (const WhisperModelSource &source : sources) {
        const bool checkpoint = source.format == WhisperModelSource::Format::checkpoint;
        fuzz::require(!source.model.isEmpty() && source.manifest.files.size() == (checkpoint ? 4 : 1),
            "a catalogue model without its files");
        fuzz::require(!checkpoint || source.isVerified(), "a checkpoint listed without its pinned digests");
        // The names become folders even for a model that never installs, as for its listing.
        const QString folder = QDir::cleanPath(WhisperModelInstall::modelFolder(root, source));
        fuzz::require(folder.startsWith(root + u'/') && folder.count(u'/') == 4, "a model folder outside its place");
        if (checkpoint) {
            const QString downloaded = QDir::cleanPath(WhisperModelInstall::checkpointFolder(root, source));
            fuzz::require(downloaded.startsWith(root + u'/') && downloaded.count(u'/') == 4 && downloaded != folder,
                "a checkpoint folder outside its place");
        }
        for (const WhisperModelFile &file : source.manifest.files) {
            fuzz::require(file.size && *file.size > 0 && (checkpoint || file.approximateSize == *file.size),
                "a catalogue file without its size");
            const QString path = QDir::cleanPath(QDir(folder).filePath(file.path));
            fuzz::require(path.startsWith(folder + u'/'), "a model file outside its folder");
        }
        // As the runtime finds the file it loads.
        const QString loaded = QDir::cleanPath(WhisperModelInstall::modelFile(folder, source));
        fuzz::require(loaded.startsWith(folder + u'/'), "a model file outside its folder");
        fuzz::require(WhisperModelSource::find(sources, source.model).has_value(), "a listed model that is not found");
    }
}

void contentRange(const QByteArray &header)
{
    const std::optional<ModelHubClient::ContentRange> range = ModelHubClient::contentRange(header);
    if (!range)
        return;
    fuzz::require(header.startsWith("bytes "), "a range read from another unit");
    fuzz::require(range->total >= 0 && (!range->first || *range->first >= 0), "a negative range");
    fuzz::require(range->first.has_value() != header.startsWith("bytes */"), "a range start misread");
}

} // namespace

VELMORA_FUZZ_TARGET(const uint8_t *data, size_t size)
{
    // The rest is the catalogue file or the header's value.
    return fuzz::pickReader(data, size, { catalogue, contentRange });
}
