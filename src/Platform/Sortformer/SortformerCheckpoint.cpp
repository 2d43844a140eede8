#include "Platform/Sortformer/SortformerCheckpoint.h"

#include "Platform/Async/Errors.h"
#include "Platform/Speech/CheckpointReader.h"
#include "Platform/Speech/SafetensorsFile.h"
#include "Platform/Speech/SpeechJson.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora {

FastConformerConfig SortformerNetworkConfig::encoder() const
{
    FastConformerConfig encoder;
    encoder.featIn = melBins;
    encoder.subsamplingChannels = subsamplingChannels;
    encoder.dModel = width;
    encoder.layers = layers;
    encoder.heads = heads;
    encoder.feedForward = feedForward;
    encoder.convKernel = convKernel;
    encoder.xscaling = xscaling;
    return encoder;
}

namespace {

// Far above the few hundred bytes a real one holds.
constexpr qint64 configLimit = 1024 * 1024;

[[noreturn]] void fail(const QString &path, const QString &what)
{
    throw Error(u"%1: %2"_s.arg(path, what));
}

SortformerNetworkConfig readConfig(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(path, u"cannot be opened: "_s + file.errorString());
    if (file.size() > configLimit)
        fail(path, u"is larger than %1 bytes"_s.arg(configLimit));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (!document.isObject())
        fail(path, u"is no JSON object: "_s + parseError.errorString());
    const QJsonObject root = document.object();
    if (root.value(u"model_type"_s).toString() != u"sortformer")
        fail(path, u"model_type is not \"sortformer\""_s);
    const QJsonObject encoder = root.value(u"encoder"_s).toObject();
    const QJsonObject transformer = root.value(u"transformer"_s).toObject();
    // Every size a positive whole number below a bound no real model nears.
    const auto size = [&](const QJsonObject &object, const QString &section, const QString &key) {
        const std::optional<int> value = speech_json::integer<int>(object.value(key));
        if (!value || *value < 1 || *value > 65536)
            fail(path, u"%1%2 is not a size from 1 to 65536"_s.arg(section, key));
        return *value;
    };
    SortformerNetworkConfig config;
    config.melBins = size(root, {}, u"mel_bins"_s);
    config.fftBins = size(root, {}, u"fft_bins"_s);
    config.speakers = size(root, {}, u"speakers"_s);
    config.width = size(encoder, u"encoder."_s, u"d_model"_s);
    config.layers = size(encoder, u"encoder."_s, u"layers"_s);
    config.heads = size(encoder, u"encoder."_s, u"heads"_s);
    config.feedForward = size(encoder, u"encoder."_s, u"ff_inner"_s);
    config.convKernel = size(encoder, u"encoder."_s, u"conv_kernel"_s);
    config.subsamplingChannels = size(encoder, u"encoder."_s, u"subsampling_channels"_s);
    if (size(encoder, u"encoder."_s, u"subsampling_factor"_s) != 8)
        fail(path, u"encoder.subsampling_factor is not 8"_s);
    if (!encoder.value(u"xscaling"_s).isBool())
        fail(path, u"encoder.xscaling is not true or false"_s);
    config.xscaling = encoder.value(u"xscaling"_s).toBool();
    config.transformerWidth = size(transformer, u"transformer."_s, u"hidden"_s);
    config.transformerLayers = size(transformer, u"transformer."_s, u"layers"_s);
    config.transformerHeads = size(transformer, u"transformer."_s, u"heads"_s);
    config.transformerInner = size(transformer, u"transformer."_s, u"inner"_s);
    if (config.width % config.heads != 0)
        fail(path, u"encoder.d_model is no multiple of encoder.heads"_s);
    if (config.transformerWidth % config.transformerHeads != 0)
        fail(path, u"transformer.hidden is no multiple of transformer.heads"_s);
    if (config.convKernel % 2 == 0)
        fail(path, u"encoder.conv_kernel is even"_s);
    return config;
}

} // namespace

SortformerCheckpoint SortformerCheckpoint::open(const QString &folder)
{
    SortformerCheckpoint checkpoint;
    checkpoint.config = readConfig(folder + u"/config.json"_s);
    const SortformerNetworkConfig &c = checkpoint.config;
    const QString path = folder + u"/model.safetensors"_s;
    checkpoint.file = SafetensorsFile::open(path);
    const CheckpointReader read(path, *checkpoint.file);
    const int d = c.width, t = c.transformerWidth;

    checkpoint.melFilters = read.floats(u"preprocessor.featurizer.fb"_s, { c.melBins, c.fftBins });
    checkpoint.encoder = FastConformerWeights::read(checkpoint.file, c.encoder(), u"encoder."_s);
    checkpoint.projection = read.linear(u"sortformer_modules.encoder_proj"_s, t, d);
    for (int index = 0; index < c.transformerLayers; ++index) {
        const QString p = u"transformer_encoder.layers.%1."_s.arg(index);
        TransformerLayer layer;
        layer.query = read.linear(p + u"first_sub_layer.query_net"_s, t, t);
        layer.key = read.linear(p + u"first_sub_layer.key_net"_s, t, t);
        layer.value = read.linear(p + u"first_sub_layer.value_net"_s, t, t);
        layer.output = read.linear(p + u"first_sub_layer.out_projection"_s, t, t);
        layer.norm1 = read.norm(p + u"layer_norm_1"_s, t);
        layer.feedForwardIn = read.linear(p + u"second_sub_layer.dense_in"_s, c.transformerInner, t);
        layer.feedForwardOut = read.linear(p + u"second_sub_layer.dense_out"_s, t, c.transformerInner);
        layer.norm2 = read.norm(p + u"layer_norm_2"_s, t);
        checkpoint.transformer.push_back(std::move(layer));
    }
    checkpoint.hiddenToHidden = read.linear(u"sortformer_modules.first_hidden_to_hidden"_s, t, t);
    checkpoint.hiddenToSpeakers = read.linear(u"sortformer_modules.single_hidden_to_spks"_s, c.speakers, t);
    return checkpoint;
}

} // namespace velmora
