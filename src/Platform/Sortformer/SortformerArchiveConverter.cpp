#include "Platform/Sortformer/SortformerArchiveConverter.h"

#include "Platform/Async/Errors.h"
#include "Platform/Speech/NemoArchive.h"
#include "Platform/Speech/SafetensorsWriter.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <map>
#include <set>

using namespace Qt::StringLiterals;

namespace velmora {

// Its own namespace: the library's files may be compiled in batches.
namespace sortformerarchive {
namespace {

// A tensor the network runs, read when it is written (the published weights are half a gigabyte).
struct Kept
{
    std::vector<int64_t> shape;
    const NemoTensor *tensor = nullptr;
    size_t elements() const
    {
        size_t count = 1;
        for (const int64_t size : shape)
            count *= size_t(size);
        return count;
    }
};

const std::vector<int64_t> &shapeOf(const std::map<QString, Kept> &kept, const QString &name, size_t rank)
{
    const auto found = kept.find(name);
    if (found == kept.end())
        throw Error(u"model_weights.ckpt lacks %1"_s.arg(name));
    if (found->second.shape.size() != rank)
        throw Error(u"%1 has %2 dimensions, not %3"_s.arg(name).arg(found->second.shape.size()).arg(rank));
    return found->second.shape;
}

int layerCount(const std::map<QString, Kept> &kept, const QString &prefix)
{
    const QRegularExpression numbered(u"^"_s + QRegularExpression::escape(prefix) + u"([0-9]+)\\."_s);
    std::set<qint64> numbers;
    for (const auto &[name, tensor] : kept) {
        const QRegularExpressionMatch match = numbered.match(name);
        if (match.hasMatch())
            numbers.insert(match.captured(1).toLongLong());
    }
    if (!numbers.empty() && (*numbers.begin() != 0 || *numbers.rbegin() != qint64(numbers.size()) - 1))
        throw Error(u"the layers under %1 are not numbered from 0 without gaps"_s.arg(prefix));
    return int(numbers.size());
}

QJsonObject convertConfig(const QJsonObject &config, const std::map<QString, Kept> &kept)
{
    const QJsonValue encoderValue = config.value(u"encoder"_s),
                     transformerValue = config.value(u"transformer_encoder"_s);
    if (!encoderValue.isObject() || !transformerValue.isObject())
        throw Error(u"model_config.yaml has no encoder and transformer_encoder sections"_s);
    const QJsonObject encoder = encoderValue.toObject(), transformer = transformerValue.toObject();
    if (encoder.value(u"subsampling"_s).toString(u"dw_striding"_s) != u"dw_striding"_s
        || encoder.value(u"subsampling_factor"_s).toDouble(8) != 8)
        throw Error(u"the encoder does not subsample by 8 with depthwise-separable strides"_s);
    if (encoder.value(u"self_attention_model"_s).toString(u"rel_pos"_s) != u"rel_pos"_s)
        throw Error(u"the encoder's attention is not relative-position attention"_s);
    if (transformer.value(u"pre_ln"_s).toBool(false)
        || transformer.value(u"hidden_act"_s).toString(u"relu"_s) != u"relu"_s)
        throw Error(u"the transformer is not post-norm with relu"_s);
    const auto whole = [](const QJsonValue &value) {
        return value.isDouble() && value.toDouble() >= 1 && value.toDouble() <= 65536
            && value.toDouble() == double(value.toInt());
    };
    const QJsonValue heads = encoder.value(u"n_heads"_s),
                     transformerHeads = transformer.value(u"num_attention_heads"_s);
    if (!whole(heads) || !whole(transformerHeads))
        throw Error(u"model_config.yaml lacks encoder.n_heads or transformer_encoder.num_attention_heads"_s);
    const QJsonValue xscaling = encoder.value(u"xscaling"_s);
    if (!xscaling.isUndefined() && !xscaling.isBool())
        throw Error(u"encoder.xscaling is not true or false"_s);

    const std::vector<int64_t> &filters = shapeOf(kept, u"preprocessor.featurizer.fb"_s, 2);
    const QJsonObject encoderSizes {
        { u"d_model"_s, qint64(shapeOf(kept, u"encoder.pre_encode.out.weight"_s, 2)[0]) },
        { u"layers"_s, layerCount(kept, u"encoder.layers."_s) },
        { u"heads"_s, heads.toInt() },
        { u"ff_inner"_s, qint64(shapeOf(kept, u"encoder.layers.0.feed_forward1.linear1.weight"_s, 2)[0]) },
        { u"conv_kernel"_s, qint64(shapeOf(kept, u"encoder.layers.0.conv.depthwise_conv.weight"_s, 3)[2]) },
        { u"subsampling_factor"_s, 8 },
        { u"subsampling_channels"_s, qint64(shapeOf(kept, u"encoder.pre_encode.conv.0.weight"_s, 4)[0]) },
        { u"xscaling"_s, xscaling.toBool(true) },
    };
    const QJsonObject transformerSizes {
        { u"hidden"_s, qint64(shapeOf(kept, u"sortformer_modules.encoder_proj.weight"_s, 2)[0]) },
        { u"layers"_s, layerCount(kept, u"transformer_encoder.layers."_s) },
        { u"heads"_s, transformerHeads.toInt() },
        { u"inner"_s, qint64(shapeOf(kept, u"transformer_encoder.layers.0.second_sub_layer.dense_in.weight"_s, 2)[0]) },
    };
    return {
        { u"model_type"_s, u"sortformer"_s },
        { u"mel_bins"_s, qint64(filters[0]) },
        { u"fft_bins"_s, qint64(filters[1]) },
        { u"speakers"_s, qint64(shapeOf(kept, u"sortformer_modules.single_hidden_to_spks.weight"_s, 2)[0]) },
        { u"encoder"_s, encoderSizes },
        { u"transformer"_s, transformerSizes },
    };
}

} // namespace
} // namespace sortformerarchive

void SortformerArchiveConverter::convert(const QString &archivePath, const QString &folder)
{
    using namespace sortformerarchive;
    const NemoArchive archive(archivePath);
    std::map<QString, Kept> kept;
    QJsonObject config;
    try {
        for (const NemoTensor &tensor : archive.tensors()) {
            // Counters and index buffers (batch-norm steps) are no weights the network runs.
            if (!nemoDTypeIsFloat(tensor.type))
                continue;
            const bool runs = tensor.name.startsWith(u"encoder."_s) || tensor.name.startsWith(u"transformer_encoder."_s)
                || tensor.name.startsWith(u"sortformer_modules."_s) || tensor.name == u"preprocessor.featurizer.fb"_s;
            if (runs)
                kept[tensor.name] = { tensor.shape, &tensor };
        }
        // The mel filters are published with a leading dimension of one.
        if (const auto filters = kept.find(u"preprocessor.featurizer.fb"_s);
            filters != kept.end() && filters->second.shape.size() == 3) {
            // Its first (and only) slice: the first elements in row-major order.
            filters->second.shape.erase(filters->second.shape.begin());
        }
        config = convertConfig(archive.config(), kept);
    } catch (const Error &error) {
        throw Error(u"%1: %2"_s.arg(archivePath, error.message()));
    }

    StagingFolder staging(folder);
    std::vector<SafetensorsWriter::Entry> entries;
    for (const auto &[name, tensor] : kept)
        entries.push_back({ name, u"F32"_s, tensor.shape, uint64_t(tensor.elements() * sizeof(float)) });
    SafetensorsWriter weights(staging.filePath(u"model.safetensors"_s), entries);
    for (const auto &[name, tensor] : kept) {
        std::vector<float> values = tensor.tensor->floats();
        values.resize(tensor.elements());
        weights.append(std::as_bytes(std::span(values)));
    }
    weights.finish();
    const QByteArray text = QJsonDocument(config).toJson(QJsonDocument::Indented);
    writeSyncedFile(staging.filePath(u"config.json"_s),
        std::span(reinterpret_cast<const std::byte *>(text.constData()), size_t(text.size())));
    staging.commit();
}

} // namespace velmora
