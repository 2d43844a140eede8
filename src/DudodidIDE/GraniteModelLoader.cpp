#include "DudodidIDE/GraniteModelLoader.h"

#include "DudodidIDE/GraniteModelCatalog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringList>

#include <cstring>

using namespace Qt::StringLiterals;

namespace velmora::GraniteModelLoader {

QString defaultModelID()
{
    return GraniteModelCatalog::defaultModel(GraniteManagedModelKind::speech).repositoryID;
}

} // namespace velmora::GraniteModelLoader

namespace velmora {

namespace {

QString shapeText(const QList<qint64> &shape)
{
    QStringList dimensions;
    for (const qint64 dimension : shape)
        dimensions.append(QString::number(dimension));
    return u"["_s + dimensions.join(u", "_s) + u"]"_s;
}

struct ExpectedTensor
{
    QList<qint64> shape;
    bool matrix; // a two-dimensional weight, packed in a quantized checkpoint
};

// Every tensor the encoder sets by name, with its logical shape.
QMap<QString, ExpectedTensor> tensorTable(const GraniteModelConfiguration &c)
{
    const qint64 h = c.hiddenSize;
    const qint64 i = c.intermediateSize;
    const qint64 a = qint64(c.numAttentionHeads) * c.headDimension;
    const qint64 conv = qint64(c.hiddenSize) * c.convExpansionFactor;
    const qint64 v = c.vocabSize;
    QMap<QString, ExpectedTensor> table;
    const auto matrix = [&](const QString &module, qint64 rows, qint64 columns, bool bias) {
        table.insert(module + u".weight"_s, { { rows, columns }, true });
        if (bias)
            table.insert(module + u".bias"_s, { { rows }, false });
    };
    const auto vector = [&](const QString &name, qint64 size) { table.insert(name, { { size }, false }); };
    matrix(u"encoder.input_linear"_s, h, 320, true);
    matrix(u"encoder.out"_s, v, h, true);
    matrix(u"encoder.out_mid"_s, h, v, true);
    for (int layer = 0; layer < c.numHiddenLayers; ++layer) {
        const QString prefix = u"encoder.layers.%1."_s.arg(layer);
        for (const char16_t *norm :
            { u"norm_feed_forward1", u"norm_self_att", u"norm_conv", u"norm_feed_forward2", u"norm_out" }) {
            vector(prefix + QString::fromUtf16(norm) + u".weight"_s, h);
            vector(prefix + QString::fromUtf16(norm) + u".bias"_s, h);
        }
        for (const char16_t *feedForward : { u"feed_forward1", u"feed_forward2" }) {
            matrix(prefix + QString::fromUtf16(feedForward) + u".linear1"_s, i, h, true);
            matrix(prefix + QString::fromUtf16(feedForward) + u".linear2"_s, h, i, true);
        }
        for (const char16_t *projection : { u"q_proj", u"k_proj", u"v_proj" })
            matrix(prefix + u"self_attn."_s + QString::fromUtf16(projection), a, h, false);
        matrix(prefix + u"self_attn.o_proj"_s, h, a, true);
        matrix(prefix + u"self_attn.rel_pos_emb"_s, 2 * qint64(c.maxPositionEmbeddings) + 1, c.headDimension, false);
        matrix(prefix + u"conv.pointwise_lin1"_s, 2 * conv, h, true);
        table.insert(prefix + u"conv.depthwise_conv.weight"_s, { { conv, c.convKernelSize, 1 }, false });
        for (const char16_t *statistic : { u"weight", u"bias", u"running_mean", u"running_var" })
            vector(prefix + u"conv.norm."_s + QString::fromUtf16(statistic), conv);
        matrix(prefix + u"conv.pointwise_lin2"_s, h, conv, true);
    }
    return table;
}

bool isFloatType(const QString &dtype)
{
    return dtype == u"F32" || dtype == u"F16" || dtype == u"BF16";
}

[[noreturn]] void unsupported(const QString &message)
{
    throw GraniteRecognizerError::unsupportedConfiguration(message);
}

// Presence, shape and type of every tensor of the table; nothing else may be stored.
void validateTensorTable(const QMap<QString, TensorView> &weights, const GraniteModelConfiguration &c)
{
    QMap<QString, std::pair<QList<qint64>, bool>> expected; // shape, packed words
    const QMap<QString, ExpectedTensor> table = tensorTable(c);
    for (auto entry = table.cbegin(); entry != table.cend(); ++entry) {
        const QString &name = entry.key();
        const QList<qint64> &shape = entry->shape;
        const QString module = name.chopped(7);
        const int bits = c.quantization ? c.quantization->bits : 0;
        const int group = c.quantization ? c.quantization->groupSizeFor(module) : 0;
        // A matrix whose rows do not split into whole groups and words stays unpacked, as the
        // converter leaves it.
        if (!c.quantization || !entry->matrix || group < 1 || (shape[1] * bits) % 32 != 0 || shape[1] % group != 0) {
            expected.insert(name, { shape, false });
            continue;
        }
        expected.insert(name, { { shape[0], shape[1] * bits / 32 }, true });
        expected.insert(module + u".scales"_s, { { shape[0], shape[1] / group }, false });
        expected.insert(module + u".biases"_s, { { shape[0], shape[1] / group }, false });
    }
    QStringList unknown;
    for (auto tensor = weights.cbegin(); tensor != weights.cend(); ++tensor) {
        if (!expected.contains(tensor.key()))
            unknown.append(tensor.key());
    }
    if (!unknown.isEmpty())
        unsupported(u"Checkpoint holds tensors the encoder does not have: "_s + unknown.join(u", "_s) + u"."_s);
    for (auto entry = expected.cbegin(); entry != expected.cend(); ++entry) {
        const auto found = weights.constFind(entry.key());
        if (found == weights.cend())
            unsupported(u"Checkpoint is missing tensor "_s + entry.key() + u"."_s);
        if (found->shape != entry->first)
            unsupported(u"Tensor %1 has shape %2, expected %3."_s.arg(
                entry.key(), shapeText(found->shape), shapeText(entry->first)));
        if (entry->second ? found->dtype != u"U32" : !isFloatType(found->dtype))
            unsupported(u"Tensor %1 is stored as %2."_s.arg(entry.key(), found->dtype));
    }
}

// The encoder layers the file has tensors for: a configuration naming more is refused before a
// table of its size is ever built.
int storedLayerCount(const QMap<QString, TensorView> &weights)
{
    const QString prefix = u"encoder.layers."_s;
    QSet<int> layers;
    for (auto tensor = weights.cbegin(); tensor != weights.cend(); ++tensor) {
        const QString &name = tensor.key();
        if (!name.startsWith(prefix))
            continue;
        const qsizetype dot = name.indexOf(u'.', prefix.size());
        bool number = false;
        const int layer = QStringView(name).mid(prefix.size(), dot - prefix.size()).toInt(&number);
        if (number)
            layers.insert(layer);
    }
    return int(layers.size());
}

// Not-a-number and infinite weights load and run, and the encoder then emits nothing.
bool allFinite(const TensorView &tensor)
{
    const auto scan = [&]<typename Bits>(Bits exponent) {
        const qint64 count = tensor.byteCount / qint64(sizeof(Bits));
        for (qint64 index = 0; index < count; ++index) {
            Bits bits;
            std::memcpy(&bits, tensor.data + index * qint64(sizeof(Bits)), sizeof(Bits));
            if ((bits & exponent) == exponent)
                return false;
        }
        return true;
    };
    if (tensor.dtype == u"F32")
        return scan(quint32(0x7F80'0000));
    if (tensor.dtype == u"F16")
        return scan(quint16(0x7C00));
    if (tensor.dtype == u"BF16")
        return scan(quint16(0x7F80));
    return true;
}

QJsonValue readConfiguration(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(u"config.json cannot be read: "_s + file.errorString());
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (document.isNull())
        throw Error(u"config.json is not JSON: "_s + error.errorString());
    return document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
}

} // namespace

QString GraniteModelArtifact::weightsPath() const
{
    return QDir(directory).filePath(u"model.safetensors"_s);
}

void GraniteModelLoader::validateConfiguration(const GraniteModelConfiguration &c)
{
    const std::pair<const char *, int> positives[] = { { "vocab_size", c.vocabSize }, { "hidden_size", c.hiddenSize },
        { "num_hidden_layers", c.numHiddenLayers }, { "intermediate_size", c.intermediateSize },
        { "num_attention_heads", c.numAttentionHeads }, { "head_dim", c.headDimension },
        { "context_size", c.contextSize }, { "conv_expansion_factor", c.convExpansionFactor },
        { "conv_kernel_size", c.convKernelSize }, { "max_position_embeddings", c.maxPositionEmbeddings } };
    for (const auto &[key, value] : positives) {
        if (value < 1)
            unsupported(u"Configuration value %1=%2 must be at least 1."_s.arg(QLatin1StringView(key)).arg(value));
    }
    // Relative positions within a block reach context_size - 1 either way.
    if (c.maxPositionEmbeddings < c.contextSize - 1)
        unsupported(u"Configuration value max_position_embeddings=%1 is below context_size - 1 (%2)."_s
                        .arg(c.maxPositionEmbeddings)
                        .arg(c.contextSize - 1));
    QList<int> seen;
    for (const int layer : c.subsampleLayers) {
        if (layer < 0 || layer >= c.numHiddenLayers || seen.contains(layer))
            unsupported(
                u"Configuration value subsample_layers names layer %1 of %2."_s.arg(layer).arg(c.numHiddenLayers));
        seen.append(layer);
    }
}

void GraniteModelLoader::validateQuantizedWeightShapes(
    const QMap<QString, QList<qint64>> &shapes, const GraniteQuantizationConfiguration &q)
{
    if (q.mode != GraniteQuantizationMode::affine)
        unsupported(u"Dudodid-IDE currently supports affine quantized checkpoints, not "_s + rawValue(q.mode) + u"."_s);
    const auto validGroup = [](int size) { return size == 32 || size == 64 || size == 128; };
    bool groupsValid = validGroup(q.groupSize);
    for (const int size : q.groupSizes)
        groupsValid = groupsValid && validGroup(size);
    if (!QList<int> { 2, 3, 4, 5, 6, 8 }.contains(q.bits) || !groupsValid)
        unsupported(u"Unsupported affine quantization: %1-bit, group size %2."_s.arg(q.bits).arg(q.groupSize));
    bool anyMatrix = false;
    for (auto tensor = shapes.cbegin(); tensor != shapes.cend(); ++tensor) {
        if (!tensor.key().endsWith(u".weight"_s) || tensor->size() != 2)
            continue;
        anyMatrix = true;
        const QString module = tensor.key().chopped(7);
        const int group = q.groupSizeFor(module);
        const auto scales = shapes.constFind(module + u".scales"_s);
        const auto biases = shapes.constFind(module + u".biases"_s);
        if (scales == shapes.cend() || biases == shapes.cend())
            unsupported(u"Quantized checkpoint is missing scales or biases for "_s + module + u"."_s);
        if (scales->size() != 2 || *biases != *scales || (*tensor)[0] != (*scales)[0]
            || qint64(group) * (*scales)[1] != (*tensor)[1] * 32 / q.bits)
            unsupported(u"Quantized tensor shapes are inconsistent for "_s + module + u"."_s);
    }
    if (!anyMatrix)
        unsupported(u"Quantized checkpoint contains no packed matrix weights."_s);
}

GraniteModelArtifact GraniteModelLoader::inspect(const QString &directory)
{
    const QDir folder(directory);
    const QString configPath = folder.filePath(u"config.json"_s);
    const QString weightsPath = folder.filePath(u"model.safetensors"_s);
    if (!QFileInfo::exists(configPath) || !QFileInfo::exists(weightsPath))
        throw GraniteRecognizerError::invalidModel(directory);

    GraniteModelArtifact artifact;
    artifact.directory = directory;
    try {
        artifact.configuration = GraniteModelConfiguration::fromJson(readConfiguration(configPath));
        artifact.file = SafetensorsFile::open(weightsPath);
    } catch (const GraniteDiagnosticError &) {
        throw;
    } catch (...) {
        throw GraniteOperationError::underlying(u"GMLX-RUNTIME-003"_s, u"Speech model loading"_s,
            u"directory="_s + directory + u"; error="_s + errorDescription(std::current_exception()));
    }

    for (auto tensor = artifact.file->tensors().cbegin(); tensor != artifact.file->tensors().cend(); ++tensor) {
        if (tensor.key().endsWith(u".num_batches_tracked"_s))
            continue;
        TensorView view = *tensor;
        // [C, 1, K] and [C, K, 1] hold the same bytes in the same order: only the shape changes.
        if (tensor.key().endsWith(u".conv.depthwise_conv.weight"_s) && view.shape.size() == 3 && view.shape[1] == 1
            && view.shape[2] >= 2)
            view.shape = { view.shape[0], view.shape[2], 1 };
        artifact.weights.insert(tensor.key(), view);
    }
    artifact.tensorCount = artifact.weights.size();

    QStringList missing;
    for (const QString &name : { u"encoder.input_linear.weight"_s, u"encoder.input_linear.bias"_s,
             u"encoder.out.weight"_s, u"encoder.out.bias"_s }) {
        if (!artifact.weights.contains(name))
            missing.append(name);
    }
    if (!missing.isEmpty())
        unsupported(u"Converted Granite artifact is missing tensors: "_s + missing.join(u", "_s));
    if (artifact.configuration.quantization) {
        QMap<QString, QList<qint64>> shapes;
        for (auto tensor = artifact.weights.cbegin(); tensor != artifact.weights.cend(); ++tensor)
            shapes.insert(tensor.key(), tensor->shape);
        validateQuantizedWeightShapes(shapes, *artifact.configuration.quantization);
    }
    validateConfiguration(artifact.configuration);
    const int storedLayers = storedLayerCount(artifact.weights);
    if (artifact.configuration.numHiddenLayers > storedLayers)
        unsupported(u"Configuration value num_hidden_layers=%1 is more than the %2 layers the checkpoint holds."_s
                        .arg(artifact.configuration.numHiddenLayers)
                        .arg(storedLayers));
    validateTensorTable(artifact.weights, artifact.configuration);
    return artifact;
}

GraniteModelArtifact GraniteModelLoader::load(const QString &directory)
{
    GraniteModelArtifact artifact = inspect(directory);
    for (auto tensor = artifact.weights.cbegin(); tensor != artifact.weights.cend(); ++tensor) {
        if (!allFinite(*tensor))
            unsupported(u"Tensor %1 holds values that are not finite numbers."_s.arg(tensor.key()));
    }
    return artifact;
}

} // namespace velmora
