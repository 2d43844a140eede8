#include "Platform/Whisper/WhisperModelSources.h"

#include "Platform/ModelFileInstaller.h"

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// The hub repository of the ggml conversions of the published Whisper checkpoints.
const QString ggmlRepository = u"ggerganov/whisper.cpp"_s;

// Filled in once the pinned commit, the exact byte size and the SHA-256 of each file have been
// read from the hub (none of them could be checked when this table was written). Until then a
// model shows as not downloaded and its download fails with a clear message.
const QString unknownRevision;
const QByteArray unknownDigest;
constexpr qint64 unknownSize = 0;

WhisperModelSource source(const QString &model, const QString &file)
{
    WhisperModelSource made;
    made.model = model;
    made.manifest.repository = ggmlRepository;
    made.manifest.revision = unknownRevision;
    made.manifest.folder = u"openai_whisper-"_s + model;
    made.manifest.files = { { file, unknownSize, unknownDigest } };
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
        source(u"base"_s, u"ggml-base.bin"_s), // about 142 MiB, multilingual base
        source(u"small"_s, u"ggml-small.bin"_s), // about 466 MiB, multilingual small
        // The large-v3 checkpoint of 2024-09-30 with four decoder layers ("turbo"), about 1.5 GiB.
        source(u"large-v3-v20240930"_s, u"ggml-large-v3-turbo.bin"_s),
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
