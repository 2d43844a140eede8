#include "Platform/Whisper/WhisperModelSources.h"

#include "Platform/ModelFileInstaller.h"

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

const QList<WhisperModelSource> &WhisperModelSource::catalogue()
{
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
