#include "Platform/Parakeet/ParakeetModel.h"

#include "Platform/Compute/ComputeThreadPool.h"
#include "Platform/Parakeet/ParakeetDecoder.h"
#include "Platform/Parakeet/ParakeetTokenizer.h"
#include "Platform/Speech/CheckpointReader.h"
#include "Platform/Speech/FastConformer.h"
#include "Platform/Speech/NemoMelSpectrogram.h"
#include "Platform/Speech/SafetensorsFile.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// A stream's context as this model left it: the decoder's state, and which model made it.
class ModelDecoderState final : public ParakeetDecoderState
{
public:
    ModelDecoderState(const ParakeetModel *owner, ParakeetTDTState tdt)
        : owner(owner)
        , tdt(std::move(tdt))
    { }
    const ParakeetModel *const owner;
    const ParakeetTDTState tdt;
};

QJsonObject readConfig(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(u"%1 can't be read: %2"_s.arg(path, file.errorString()));
    QJsonParseError problem;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &problem);
    if (!document.isObject())
        throw Error(u"%1 is no JSON object: %2"_s.arg(path, problem.errorString()));
    const QJsonObject config = document.object();
    if (config.value(u"format"_s).toInt() != 1)
        throw Error(u"%1 is in a format this version doesn't read."_s.arg(path));
    return config;
}

// Half the machine's threads, as the other on-device engines use: a call also captures audio.
int workerThreads()
{
    return std::clamp(compute::ComputeThreadPool::hardwareThreads() / 2, 1, 8);
}

} // namespace

struct ParakeetModel::Parts
{
    std::unique_ptr<compute::ComputeThreadPool> pool;
    std::shared_ptr<const SafetensorsFile> file;
    std::unique_ptr<NemoMelSpectrogram> features;
    std::unique_ptr<FastConformer> encoder;
    std::unique_ptr<ParakeetTDTDecoder> decoder;
    std::unique_ptr<ParakeetTokenizer> tokenizer;
};

ParakeetModel::ParakeetModel(std::unique_ptr<Parts> parts)
    : m_parts(std::move(parts))
{ }

ParakeetModel::~ParakeetModel() = default;

std::shared_ptr<const ParakeetModel> ParakeetModel::load(const QString &folder, int threads)
{
    const QDir dir(folder);
    const QJsonObject config = readConfig(dir.filePath(u"config.json"_s));
    auto parts = std::make_unique<Parts>();
    parts->pool = std::make_unique<compute::ComputeThreadPool>(threads > 0 ? threads : workerThreads());
    const QString weights = dir.filePath(u"model.safetensors"_s);
    parts->file = SafetensorsFile::open(weights);
    try {
        const NemoMelConfig mel = NemoMelConfig::fromNemo(config.value(u"preprocessor"_s).toObject());
        parts->features = std::make_unique<NemoMelSpectrogram>(
            mel, NemoMelSpectrogram::readFilters(CheckpointReader(weights, *parts->file), mel));
        // The encoder's products on 8-bit activations: on the published weights they give the f32
        // road's tokens, faster.
        parts->encoder = std::make_unique<FastConformer>(parts->file,
            FastConformerConfig::fromNemo(config.value(u"encoder"_s).toObject()), u"encoder."_s, parts->pool.get(),
            true);
        parts->decoder = std::make_unique<ParakeetTDTDecoder>(parts->file, config, parts->pool.get());
    } catch (const std::invalid_argument &error) {
        throw Error(u"%1: %2"_s.arg(folder, QString::fromUtf8(error.what())));
    }
    if (parts->encoder->config().featIn != parts->features->config().features)
        throw Error(u"%1: the encoder reads %2 mel bins, the features have %3."_s.arg(folder)
                        .arg(parts->encoder->config().featIn)
                        .arg(parts->features->config().features));
    if (parts->decoder->config().encoderWidth != parts->encoder->config().dModel)
        throw Error(u"%1: the decoder reads frames of %2 values, the encoder writes %3."_s.arg(folder)
                        .arg(parts->decoder->config().encoderWidth)
                        .arg(parts->encoder->config().dModel));
    parts->tokenizer = std::make_unique<ParakeetTokenizer>(dir.filePath(u"tokenizer.model"_s));
    if (parts->tokenizer->pieceCount() != parts->decoder->config().vocabulary)
        throw Error(u"%1: the tokenizer holds %2 pieces, the decoder %3."_s.arg(folder)
                        .arg(parts->tokenizer->pieceCount())
                        .arg(parts->decoder->config().vocabulary));
    return std::shared_ptr<const ParakeetModel>(new ParakeetModel(std::move(parts)));
}

int ParakeetModel::decoderLayers() const
{
    return m_parts->decoder->config().layers;
}

std::shared_ptr<const ParakeetDecoderState> ParakeetModel::initialState(int decoderLayers) const
{
    if (decoderLayers != this->decoderLayers())
        throw ParakeetToolkitError(
            u"The Parakeet decoder has %1 layers, not %2."_s.arg(this->decoderLayers()).arg(decoderLayers));
    return std::make_shared<ModelDecoderState>(this, m_parts->decoder->freshState());
}

ParakeetDecodeResult ParakeetModel::transcribe(const QList<float> &samples, const ParakeetDecoderState &state) const
{
    const auto *own = dynamic_cast<const ModelDecoderState *>(&state);
    if (!own || own->owner != this)
        throw ParakeetToolkitError(u"The Parakeet decoding context belongs to another model."_s);
    const std::span<const float> audio(samples.constData(), size_t(samples.size()));
    const int melFrames = m_parts->features->utteranceFrames(audio.size());
    // Less than a hop of audio holds no frame: nothing to hear, and the context stays.
    if (melFrames == 0)
        return { QString(), std::make_shared<ModelDecoderState>(this, own->tdt) };
    const std::vector<float> features = m_parts->features->compute(audio);
    const std::vector<float> encoded = m_parts->encoder->run(features, melFrames);
    const int frames = int(encoded.size() / size_t(m_parts->encoder->config().dModel));
    // The stream's context moves on only once the whole chunk has decoded.
    ParakeetTDTState next = own->tdt;
    std::vector<int> tokens;
    try {
        tokens = m_parts->decoder->decode(encoded, frames, next);
    } catch (const std::invalid_argument &error) {
        throw ParakeetToolkitError(
            u"The Parakeet decoder refused the chunk: %1"_s.arg(QString::fromUtf8(error.what())));
    }
    return { m_parts->tokenizer->decode(tokens), std::make_shared<ModelDecoderState>(this, std::move(next)) };
}

} // namespace velmora
