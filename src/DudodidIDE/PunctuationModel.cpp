/*
 * Loads a punctuation model folder, checks its configuration and tensors, and runs the network on
 * one window of token ids at a time. The loader settles every shape and storage type before the
 * artifact is returned, and PunctuationNetwork builds its matrices on that without checking again,
 * so a new tensor read in the network needs a matching check in load. A prediction goes through
 * the embeddings, the attention layers and then four heads, two of which also take in labels
 * chosen by earlier ones. After construction the prediction methods only read the network's
 * members.
 */
#include "DudodidIDE/PunctuationModel.h"

#include "DudodidIDE/GraniteJson.h"
#include "DudodidIDE/GraniteModelCache.h"
#include "DudodidIDE/GraniteModelCatalog.h"
#include "DudodidIDE/GraniteModelDownload.h"
#include "Platform/Async/Errors.h"
#include "Platform/Compute/ComputeThreadPool.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora {

namespace kernels = compute::kernels;

namespace {

[[noreturn]] void unsupported(const QString &message)
{
    throw GraniteRecognizerError::unsupportedConfiguration(message);
}

// A missing key reads as an undefined JSON value and ends in the same error as a wrong type. Only
// the type is judged here; ranges are left to validateConfiguration.
int requiredInt(const QJsonObject &object, const QString &key)
{
    const std::optional<int> value = granite_json::integer<int>(object.value(key));
    if (!value)
        throw Error(u"mlx_config.json: \"%1\" is missing or not an integer"_s.arg(key));
    return *value;
}

QString requiredString(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        throw Error(u"mlx_config.json: \"%1\" is missing or not a string"_s.arg(key));
    return value.toString();
}

// Gives "[2, 3]" for a matrix and "[]" for an empty shape, which is also what a tensor absent from
// the map shows.
QString shapeText(const QList<qint64> &shape)
{
    QStringList parts;
    for (const qint64 dimension : shape)
        parts.append(QString::number(dimension));
    return u"["_s + parts.join(u", "_s) + u"]"_s;
}

// The storage types accepted for plain weights, scales and biases. U32 is not among them because
// it holds packed codes.
bool isFloat(const QString &dtype)
{
    return dtype == u"F32" || dtype == u"F16" || dtype == u"BF16";
}

// The checks a prediction relies on: every tensor it reads present and sized to what it reads.
class TensorCheck
{
public:
    // Keeps references into the artifact, so the artifact must outlive the check and stay in
    // place.
    explicit TensorCheck(const PunctuationModelArtifact &artifact)
        : m_weights(artifact.weights)
        , m_quantization(artifact.configuration.quantization)
    { }

    // The network's linear() makes the same test. The two must agree, or a tensor would be checked
    // in one form and read in another. Since it goes layer by layer, a quantized checkpoint may
    // also hold plain layers.
    bool packed(const QString &layer) const { return m_quantization && m_weights.contains(layer + u".scales"_s); }

    // A linear layer or embedding table of `columns` inputs; `rows` < 0 takes any positive count.
    // Returns its rows.
    qint64 matrix(const QString &layer, qint64 rows, qint64 columns) const
    {
        const QString name = layer + u".weight"_s;
        const TensorView weight = m_weights.value(name);
        // QList::value gives 0 for an empty shape, so an absent or scalar tensor fails the row
        // test below instead of being indexed out of range.
        const qint64 found = weight.shape.value(0);
        if (rows >= 0 ? found != rows : found < 1)
            mismatch(name, weight.shape, rows, columns);
        if (packed(layer)) {
            // The group size is a divisor below, so validateConfiguration has to run before this
            // check.
            const int bits = m_quantization->bits;
            const int group = m_quantization->groupSizeFor(layer);
            if (weight.dtype != u"U32")
                unsupported(
                    u"Punctuation tensor %1 is stored as %2; packed weights are U32."_s.arg(name, weight.dtype));
            // A packed row is stored as 32-bit words, so its second dimension is not the number of
            // inputs. At 4 bits, 768 inputs take 3072 bits, which is 96 words. The inputs must
            // also fill whole groups and whole words, and the size test stands before shape[1] is
            // read.
            if (columns % group != 0 || (columns * bits) % 32 != 0 || weight.shape.size() != 2
                || weight.shape[1] * 32 != columns * bits)
                unsupported(u"Punctuation tensor %1 has shape %2; %3 inputs do not pack into it at %4 bits in "
                            u"groups of %5."_s.arg(name, shapeText(weight.shape))
                                .arg(columns)
                                .arg(bits)
                                .arg(group));
            // One scale per group in each row: 768 inputs in groups of 64 need 12.
            const QList<qint64> groups { found, columns / group };
            const TensorView scales = m_weights.value(layer + u".scales"_s);
            if (!isFloat(scales.dtype) || scales.shape != groups)
                unsupported(u"Punctuation tensor %1.scales has shape %2 as %3; expected %4 as floats."_s.arg(
                    layer, shapeText(scales.shape), scales.dtype, shapeText(groups)));
            // Offsets may be absent, but where present they must match the scales in type and
            // shape.
            if (m_weights.contains(layer + u".biases"_s)) {
                const TensorView offsets = m_weights.value(layer + u".biases"_s);
                if (offsets.dtype != scales.dtype || offsets.shape != groups)
                    unsupported(u"Punctuation tensor %1.biases does not match its scales."_s.arg(layer));
            }
        } else {
            if (!isFloat(weight.dtype))
                unsupported(u"Punctuation tensor %1 is stored as %2."_s.arg(name, weight.dtype));
            if (weight.shape != QList<qint64> { found, columns })
                mismatch(name, weight.shape, rows, columns);
        }
        // One bias per output row, and a layer may have none.
        vector(layer + u".bias"_s, found, true);
        return found;
    }

    // Either half may be absent; normalise then leaves out that step.
    void norm(const QString &layer, qint64 width) const
    {
        vector(layer + u".weight"_s, width, true);
        vector(layer + u".bias"_s, width, true);
    }

    // A plain table: `rows` rows (any positive count when < 0) of `columns` floats.
    qint64 table(const QString &name, qint64 rows, qint64 columns) const
    {
        // Only the plain form is accepted, because the network reads such a table with packing
        // turned off.
        const TensorView view = m_weights.value(name);
        if (!isFloat(view.dtype))
            unsupported(u"Punctuation tensor %1 is stored as %2."_s.arg(name, view.dtype));
        const qint64 found = view.shape.value(0);
        if ((rows >= 0 ? found != rows : found < 1) || view.shape != QList<qint64> { found, columns })
            mismatch(name, view.shape, rows, columns);
        return found;
    }

private:
    void vector(const QString &name, qint64 width, bool optional) const
    {
        if (optional && !m_weights.contains(name))
            return;
        const TensorView view = m_weights.value(name);
        if (!isFloat(view.dtype) || view.shape != QList<qint64> { width })
            unsupported(u"Punctuation tensor %1 has shape %2 as %3; expected [%4] as floats."_s.arg(
                name, shapeText(view.shape), view.dtype, QString::number(width)));
    }

    // An open row count is printed as the word "rows", for example "[rows, 768]".
    [[noreturn]] static void mismatch(const QString &name, const QList<qint64> &shape, qint64 rows, qint64 columns)
    {
        unsupported(u"Punctuation tensor %1 has shape %2; expected [%3, %4]."_s.arg(
            name, shapeText(shape), rows >= 0 ? QString::number(rows) : u"rows"_s, QString::number(columns)));
    }

    const QMap<QString, TensorView> &m_weights;
    const std::optional<PunctuationQuantizationConfiguration> &m_quantization;
};

QString layerName(int index)
{
    return u"layers."_s + QString::number(index);
}

// The leading dot lets a part follow layerName directly, giving names such as "layers.0.query".
const QStringList &layerParts()
{
    static const QStringList parts { u".query"_s, u".key"_s, u".value"_s, u".attention_output"_s, u".intermediate"_s,
        u".output"_s };
    return parts;
}

// Each head is a pair, and the .0 layer feeds the .1 layer. Biases and norms are not listed
// because a checkpoint may leave them out.
const QStringList &headParts()
{
    static const QStringList parts { u"decoder.post.0"_s, u"decoder.post.1"_s, u"decoder.pre.0"_s, u"decoder.pre.1"_s,
        u"decoder.seg.0"_s, u"decoder.seg.1"_s, u"decoder.cap.0"_s, u"decoder.cap.1"_s };
    return parts;
}

void validateConfiguration(const PunctuationModelConfiguration &c)
{
    // Zero layers are allowed: the embeddings then go straight to the heads.
    if (c.hiddenSize < 1 || c.intermediateSize < 1 || c.numHiddenLayers < 0 || c.numAttentionHeads < 1)
        unsupported(u"Punctuation model sizes must be positive (hidden %1, intermediate %2, layers %3, heads %4)."_s
                        .arg(c.hiddenSize)
                        .arg(c.intermediateSize)
                        .arg(c.numHiddenLayers)
                        .arg(c.numAttentionHeads));
    // Attention gives each head an equal slice of the columns; a remainder would leave columns
    // that no head fills.
    if (c.hiddenSize % c.numAttentionHeads != 0)
        unsupported(
            u"Punctuation hidden size %1 does not split into %2 heads."_s.arg(c.hiddenSize).arg(c.numAttentionHeads));
    // A length of 2 passes here but has no room for text, so the formatter rejects any overlap
    // with it.
    if (c.maxLength < 2)
        unsupported(u"Punctuation max_length %1 leaves no room for the begin and end ids."_s.arg(c.maxLength));
    if (!std::isfinite(c.layerNormEpsilon) || c.layerNormEpsilon < 0)
        unsupported(u"Punctuation layer_norm_epsilon must be a finite value of at least 0."_s);
    if (const std::optional<PunctuationQuantizationConfiguration> &q = c.quantization) {
        // The default group size and the sizes set for single layers are judged together, since
        // either kind may reach the kernels.
        const QList<int> sizes = QList<int> { q->groupSize } + q->groupSizes.values();
        const bool groupsKnown
            = std::all_of(sizes.begin(), sizes.end(), [](int size) { return size == 32 || size == 64 || size == 128; });
        if (q->mode != GraniteQuantizationMode::affine || !QList<int> { 2, 3, 4, 5, 6, 8 }.contains(q->bits)
            || !groupsKnown)
            unsupported(u"Punctuation quantization %1 at %2 bits in groups of %3 cannot run here."_s.arg(
                rawValue(q->mode), QString::number(q->bits), QString::number(q->groupSize)));
    }
}

} // namespace

// Reads types only. Negative or mismatched sizes get through here and are refused by
// validateConfiguration, which load calls later.
PunctuationModelConfiguration PunctuationModelConfiguration::fromJson(const QJsonValue &json)
{
    if (!json.isObject())
        throw Error(u"mlx_config.json: the top level is not an object"_s);
    const QJsonObject object = json.toObject();
    PunctuationModelConfiguration c;
    c.architecture = requiredString(object, u"architecture"_s);
    c.hiddenSize = requiredInt(object, u"hidden_size"_s);
    c.intermediateSize = requiredInt(object, u"intermediate_size"_s);
    c.numHiddenLayers = requiredInt(object, u"num_hidden_layers"_s);
    c.numAttentionHeads = requiredInt(object, u"num_attention_heads"_s);
    c.maxLength = requiredInt(object, u"max_length"_s);
    const QJsonValue epsilon = object.value(u"layer_norm_epsilon"_s);
    if (!epsilon.isDouble())
        throw Error(u"mlx_config.json: \"layer_norm_epsilon\" is missing or not a number"_s);
    c.layerNormEpsilon = float(epsilon.toDouble());
    c.precision = requiredString(object, u"precision"_s);
    const QJsonValue quantization = object.value(u"quantization"_s);
    // An explicit null counts as no quantization; any other value that is not an object is an
    // error.
    if (!quantization.isUndefined() && !quantization.isNull()) {
        if (!quantization.isObject())
            throw Error(u"mlx_config.json: \"quantization\" is not an object"_s);
        c.quantization = PunctuationQuantizationConfiguration::fromJson(quantization.toObject());
    }
    return c;
}

QString PunctuationModelLoader::defaultModelID()
{
    return GraniteModelCatalog::defaultModel(GraniteManagedModelKind::punctuation).repositoryID;
}

PunctuationModelArtifact PunctuationModelLoader::load(const QString &directory)
{
    const QDir folder(directory);
    const QString configPath = folder.filePath(u"mlx_config.json"_s);
    const QString weightsPath = folder.filePath(u"model.safetensors"_s);
    // The tokenizer file is looked for here although this loader does not read it, so an
    // incomplete folder fails before any weights are opened.
    for (const QString &path : { configPath, weightsPath, folder.filePath(u"tokenizer.json"_s) }) {
        if (!QFileInfo::exists(path))
            throw GraniteRecognizerError::invalidModel(directory);
    }
    PunctuationModelArtifact artifact;
    artifact.directory = directory;
    // Plain errors from parsing or opening gain an error code and the folder name; errors that are
    // already diagnostic keep their own form.
    try {
        QJsonParseError error;
        const QJsonDocument document
            = QJsonDocument::fromJson(GraniteModelCache::configurationBytes(configPath), &error);
        if (document.isNull())
            throw Error(u"mlx_config.json is not JSON: "_s + error.errorString());
        // A top-level array is passed on as well, so that fromJson refuses it with its own
        // message.
        artifact.configuration = PunctuationModelConfiguration::fromJson(
            document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array()));
        artifact.file = SafetensorsFile::open(weightsPath);
    } catch (const GraniteDiagnosticError &) {
        throw;
    } catch (...) {
        throw GraniteOperationError::underlying(u"GMLX-RUNTIME-004"_s, u"Punctuation model loading"_s,
            u"directory="_s + directory + u"; error="_s + errorDescription(std::current_exception()));
    }
    artifact.weights = artifact.file->tensors();
    const PunctuationModelConfiguration &c = artifact.configuration;

    // Every matrix the configured network reads, in the order it reads them.
    QStringList required { u"embeddings.word.weight"_s, u"embeddings.position.weight"_s,
        u"embeddings.token_type.weight"_s };
    for (int index = 0; index < c.numHiddenLayers; ++index) {
        for (const QString &part : layerParts())
            required.append(layerName(index) + part + u".weight"_s);
    }
    for (const QString &head : headParts())
        required.append(head + u".weight"_s);
    required.append(u"decoder.punctuation_embedding.weight"_s);
    // Names are collected first, so one error lists all missing matrices and not just the first.
    QStringList missing;
    for (const QString &name : required) {
        if (!artifact.weights.contains(name))
            missing.append(name);
    }
    if (!missing.isEmpty())
        unsupported(u"Punctuation checkpoint is missing tensors: "_s + missing.join(u", "_s));
    // Comes before the shape checks, which divide by the group size and compare against the
    // configured sizes. A negative layer count has merely skipped the loop above and is refused
    // here.
    validateConfiguration(c);
    // Packed codes read as plain floats would be nonsense.
    if (!c.quantization) {
        for (auto tensor = artifact.weights.cbegin(); tensor != artifact.weights.cend(); ++tensor) {
            if (tensor.key().endsWith(u".scales"_s))
                unsupported(
                    u"Punctuation tensor %1 is packed, but the configuration has no quantization."_s.arg(tensor.key()));
        }
    }

    const TensorCheck check(artifact);
    const qint64 h = c.hiddenSize;
    // Rows 1 and 2 belong to the begin and end ids that surround each window. Other ids are
    // checked in logits, when they are used.
    if (check.matrix(u"embeddings.word"_s, -1, h) < 3)
        unsupported(u"Punctuation checkpoint's word table has fewer than the 3 rows its window ids need."_s);
    // A full window has max_length ids, and each needs a position row of its own. More rows than
    // that are fine.
    if (check.matrix(u"embeddings.position"_s, -1, h) < c.maxLength)
        unsupported(u"Punctuation checkpoint has fewer positions than its max_length of %1."_s.arg(c.maxLength));
    // Any positive row count will do, because only row 0 is read.
    check.matrix(u"embeddings.token_type"_s, -1, h);
    check.norm(u"embeddings.norm"_s, h);
    // The four attention matrices keep the hidden width. The feed-forward pair widens it to
    // intermediate_size and brings it back, which the residual sums need.
    for (int index = 0; index < c.numHiddenLayers; ++index) {
        const QString l = layerName(index);
        for (const QString &part : { u".query"_s, u".key"_s, u".value"_s, u".attention_output"_s })
            check.matrix(l + part, h, h);
        check.matrix(l + u".intermediate"_s, c.intermediateSize, h);
        check.matrix(l + u".output"_s, h, c.intermediateSize);
        check.norm(l + u".attention_norm"_s, h);
        check.norm(l + u".output_norm"_s, h);
    }
    // The inner call runs first and returns the row count of post.0, which is the input width
    // post.1 must have. If post.0 is [128, 768], post.1 must have 128 columns.
    const qint64 postLabels = check.matrix(u"decoder.post.1"_s, -1, check.matrix(u"decoder.post.0"_s, -1, h));
    check.matrix(u"decoder.pre.1"_s, -1, check.matrix(u"decoder.pre.0"_s, -1, h));
    // A shape without a second dimension reads as width 0. The max below then expects at least 1
    // column, so such a table is refused instead of passing as an empty one.
    const qint64 embedding = artifact.weights.value(u"decoder.punctuation_embedding.weight"_s).shape.value(1);
    // One row for each post label, because logits looks up the winning label without a range
    // check.
    check.table(u"decoder.punctuation_embedding.weight"_s, postLabels, std::max<qint64>(embedding, 1));
    // This head's input is the hidden row followed by the embedding of the chosen post label,
    // hence the sum.
    check.matrix(u"decoder.seg.1"_s, -1, check.matrix(u"decoder.seg.0"_s, -1, h + embedding));
    // The row count is fixed because predict reads exactly that many flags at each position. The
    // extra input column is the boundary label of the position before.
    check.matrix(u"decoder.cap.1"_s, punctuationCapitalizationFlags, check.matrix(u"decoder.cap.0"_s, -1, h + 1));
    return artifact;
}

PunctuationModelArtifact PunctuationModelLoader::load(const QString &source, const GraniteModelStorage &storage,
    const std::optional<QString> &hfToken, const DownloadProgressHandler &progressHandler,
    const GraniteCancellationToken *cancellationToken)
{
    return load(source, storage, hfToken, progressHandler, cancellationToken, GraniteHubConnection::standard());
}

// Resolves the source to a folder and then goes through the folder overload, so a downloaded model
// meets the same checks as a local one.
PunctuationModelArtifact PunctuationModelLoader::load(const QString &source, const GraniteModelStorage &storage,
    const std::optional<QString> &hfToken, const DownloadProgressHandler &progressHandler,
    const GraniteCancellationToken *cancellationToken, const GraniteHubConnection &hub)
{
    return load(GraniteModelLoader::resolveSource(source, GraniteManagedModelKind::punctuation,
        u"Punctuation model loading"_s, storage, hfToken, cancellationToken, progressHandler, hub));
}

// Holds on to the file as well as the configuration, because plain F32 and F16 matrices point at
// the views' data and are not copied.
PunctuationNetwork::PunctuationNetwork(const PunctuationModelArtifact &artifact)
    : m_configuration(artifact.configuration)
    , m_file(artifact.file)
{
    m_word = linear(artifact, u"embeddings.word"_s);
    m_position = linear(artifact, u"embeddings.position"_s);
    m_tokenType = linear(artifact, u"embeddings.token_type"_s);
    m_embeddingNorm = norm(artifact, u"embeddings.norm"_s);
    for (int index = 0; index < m_configuration.numHiddenLayers; ++index) {
        const QString l = layerName(index);
        // The values are matched to Layer by position. Six of them are of the same type, so a
        // swapped pair would compile and give wrong results.
        m_layers.push_back({ linear(artifact, l + u".query"_s), linear(artifact, l + u".key"_s),
            linear(artifact, l + u".value"_s), linear(artifact, l + u".attention_output"_s),
            linear(artifact, l + u".intermediate"_s), linear(artifact, l + u".output"_s),
            norm(artifact, l + u".attention_norm"_s), norm(artifact, l + u".output_norm"_s) });
    }
    m_post0 = linear(artifact, u"decoder.post.0"_s);
    m_post1 = linear(artifact, u"decoder.post.1"_s);
    m_pre0 = linear(artifact, u"decoder.pre.0"_s);
    m_pre1 = linear(artifact, u"decoder.pre.1"_s);
    m_boundary0 = linear(artifact, u"decoder.seg.0"_s);
    m_boundary1 = linear(artifact, u"decoder.seg.1"_s);
    m_cap0 = linear(artifact, u"decoder.cap.0"_s);
    m_cap1 = linear(artifact, u"decoder.cap.1"_s);
    // Packing is turned off because load checks this tensor as a plain table.
    m_punctuationEmbedding = linear(artifact, u"decoder.punctuation_embedding"_s, false);
}

// Builds a matrix from tensors that load has already checked, so types and shapes are not tested
// again. Plain F32 and F16 data is used where it lies; the bias is copied as floats.
PunctuationNetwork::Linear PunctuationNetwork::linear(
    const PunctuationModelArtifact &artifact, const QString &layer, bool packable)
{
    const TensorView view = artifact.weights.value(layer + u".weight"_s);
    Linear result;
    result.rows = int(view.shape.value(0));
    const std::optional<PunctuationQuantizationConfiguration> &quantization = m_configuration.quantization;
    if (packable && quantization && artifact.weights.contains(layer + u".scales"_s)) {
        result.weight = affineRows(view, artifact.weights.value(layer + u".scales"_s),
            artifact.weights.value(layer + u".biases"_s), quantization->bits, quantization->groupSizeFor(layer));
        // The stride stands for the unpacked width. The tensor's own second dimension counts
        // 32-bit words and would be too small, such as 96 for 768 inputs at 4 bits.
        result.columns = int(result.weight.stride);
    } else {
        result.columns = int(view.shape.value(1));
        if (view.dtype == u"F32" || view.dtype == u"F16") {
            result.weight = { view.data, view.dtype == u"F32" ? kernels::Storage::F32 : kernels::Storage::F16,
                size_t(result.columns) };
        } else {
            // The kernels read no bf16 matrices: widened once.
            m_widened.push_back(std::make_unique<std::vector<float>>(*view.floats()));
            // Each widened matrix has its own heap vector, so this pointer stays valid when
            // m_widened grows.
            result.weight = { m_widened.back()->data(), kernels::Storage::F32, size_t(result.columns) };
        }
    }
    if (artifact.weights.contains(layer + u".bias"_s))
        result.bias = *artifact.weights.value(layer + u".bias"_s).floats();
    return result;
}

// An absent tensor leaves its vector empty, which normalise takes as a sign to skip that step.
PunctuationNetwork::Norm PunctuationNetwork::norm(const PunctuationModelArtifact &artifact, const QString &layer) const
{
    Norm result;
    if (artifact.weights.contains(layer + u".weight"_s))
        result.weight = *artifact.weights.value(layer + u".weight"_s).floats();
    if (artifact.weights.contains(layer + u".bias"_s))
        result.bias = *artifact.weights.value(layer + u".bias"_s).floats();
    return result;
}

// Writes one table row as floats, and out must have room for table.columns values. The row is not
// range-checked here, so logits tests the ids first. Packed rows are decoded whole; other storage
// is read value by value.
void PunctuationNetwork::gatherRow(const Linear &table, int row, float *out) const
{
    if (table.weight.storage == kernels::Storage::Affine) {
        kernels::decodeAffineRow(table.weight, size_t(row), out, size_t(table.columns));
        return;
    }
    for (int column = 0; column < table.columns; ++column)
        out[column] = table.weight.at(size_t(row), size_t(column));
}

// Input is positions by columns and output positions by rows: each output is the dot product of an
// input row with one weight row, plus that row's bias if there is one. The sizes are widened
// before multiplying so the product is not formed as an int.
std::vector<float> PunctuationNetwork::apply(
    const Linear &linear, const std::vector<float> &input, int positions, compute::ComputeThreadPool *pool) const
{
    std::vector<float> output(size_t(positions) * size_t(linear.rows));
    kernels::gemmNT(pool, positions, linear.rows, linear.columns, input.data(), size_t(linear.columns), linear.weight,
        linear.bias.empty() ? nullptr : linear.bias.data(), output.data(), size_t(linear.rows));
    return output;
}

// Layer normalization in place, each position on its own. With an epsilon of 0 the row [1, 3] has
// mean 2 and variance 1 and becomes [-1, 1], before the learned weight and bias. The sums use
// double to limit rounding over wide rows. Positions must be at least 1, which logits ensures.
void PunctuationNetwork::normalise(const Norm &norm, std::vector<float> &values, int positions) const
{
    const size_t width = values.size() / size_t(positions);
    for (int position = 0; position < positions; ++position) {
        float *row = values.data() + size_t(position) * width;
        double sum = 0;
        for (size_t i = 0; i < width; ++i)
            sum += row[i];
        const double mean = sum / double(width);
        double squares = 0;
        for (size_t i = 0; i < width; ++i)
            squares += (row[i] - mean) * (row[i] - mean);
        const float inverse
            = float(1.0 / std::sqrt(squares / double(width) + double(m_configuration.layerNormEpsilon)));
        for (size_t i = 0; i < width; ++i) {
            float value = (row[i] - float(mean)) * inverse;
            if (!norm.weight.empty())
                value *= norm.weight[i];
            if (!norm.bias.empty())
                value += norm.bias[i];
            row[i] = value;
        }
    }
}

// Two linear layers with negative values set to zero between them. The result is raw scores,
// without softmax.
std::vector<float> PunctuationNetwork::head(const Linear &first, const Linear &second, const std::vector<float> &input,
    int positions, compute::ComputeThreadPool *pool) const
{
    std::vector<float> inner = apply(first, input, positions, pool);
    for (float &value : inner)
        value = std::max(value, 0.0f);
    return apply(second, inner, positions, pool);
}

namespace {

// The first largest entry of each row.
QList<int> argmax(const std::vector<float> &values, int positions, int width)
{
    QList<int> labels;
    for (int position = 0; position < positions; ++position) {
        const float *row = values.data() + size_t(position) * size_t(width);
        labels.append(int(std::max_element(row, row + width) - row));
    }
    return labels;
}

// [a | b] row by row.
std::vector<float> joined(const std::vector<float> &a, int aWidth, const std::vector<float> &b, int bWidth, int rows)
{
    // With widths 2 and 1, the rows [1, 2], [3, 4] and [9], [8] become [1, 2, 9], [3, 4, 8].
    std::vector<float> result(size_t(rows) * size_t(aWidth + bWidth));
    for (int row = 0; row < rows; ++row) {
        float *out = result.data() + size_t(row) * size_t(aWidth + bWidth);
        std::copy_n(a.data() + size_t(row) * size_t(aWidth), aWidth, out);
        std::copy_n(b.data() + size_t(row) * size_t(bWidth), bWidth, out + aWidth);
    }
    return result;
}

} // namespace

PunctuationNetwork::Logits PunctuationNetwork::logits(const QList<int> &ids, compute::ComputeThreadPool *pool) const
{
    const int n = int(ids.size());
    // The limit is the size of the position table, which may be larger than max_length.
    if (n < 1 || n > m_position.rows)
        unsupported(u"A punctuation window holds 1 to %1 ids; this one has %2."_s.arg(m_position.rows).arg(n));
    // The formatter's clamped ids, -1 and the largest int, are stopped here before gatherRow uses
    // them as row numbers.
    for (const int id : ids) {
        if (id < 0 || id >= m_word.rows)
            unsupported(u"Punctuation token id %1 is outside the model's %2 word rows."_s.arg(id).arg(m_word.rows));
    }
    const int width = m_configuration.hiddenSize;
    const size_t w = size_t(width);
    std::vector<float> h(size_t(n) * w);
    std::vector<float> row(w);
    for (int p = 0; p < n; ++p) {
        float *out = h.data() + size_t(p) * w;
        gatherRow(m_word, ids[p], out);
        gatherRow(m_position, p, row.data());
        for (size_t i = 0; i < w; ++i)
            out[i] += row[i];
        // Each position takes token type 0, as the whole window is one segment.
        gatherRow(m_tokenType, 0, row.data());
        for (size_t i = 0; i < w; ++i)
            out[i] += row[i];
    }
    normalise(m_embeddingNorm, h, n);

    const int heads = m_configuration.numAttentionHeads;
    const int d = width / heads;
    // Dot products grow with the number of columns, so they are divided by the root of d: 768
    // columns in 12 heads give d = 64 and a scale of 8.
    const float scale = std::sqrt(float(d));
    for (const Layer &layer : m_layers) {
        const std::vector<float> q = apply(layer.query, h, n, pool);
        const std::vector<float> k = apply(layer.key, h, n, pool);
        const std::vector<float> v = apply(layer.value, h, n, pool);
        // Must start at zero because the heads add into it.
        std::vector<float> context(h.size(), 0.0f);
        // No mask: every position sees the whole window. Each head writes only its own columns.
        auto attend = [&](size_t head) {
            // Local to the call, so heads running on several threads do not overwrite each other's
            // scores.
            std::vector<float> scores(static_cast<size_t>(n));
            const size_t offset = head * size_t(d);
            for (int i = 0; i < n; ++i) {
                const float *query = q.data() + size_t(i) * w + offset;
                for (int j = 0; j < n; ++j) {
                    const float *key = k.data() + size_t(j) * w + offset;
                    float dot = 0;
                    for (int c = 0; c < d; ++c)
                        dot += query[c] * key[c];
                    scores[size_t(j)] = dot / scale;
                }
                // Turns the scores of position i into weights that sum to 1; the loop below mixes
                // the value rows by these weights.
                kernels::softmax(scores.data(), size_t(n));
                float *out = context.data() + size_t(i) * w + offset;
                for (int j = 0; j < n; ++j) {
                    const float *value = v.data() + size_t(j) * w + offset;
                    for (int c = 0; c < d; ++c)
                        out[c] += scores[size_t(j)] * value[c];
                }
            }
        };
        // The heads do not depend on each other, so the pool and the plain loop give the same
        // context.
        if (pool && heads > 1)
            pool->parallelFor(size_t(heads), attend);
        else
            for (int head = 0; head < heads; ++head)
                attend(size_t(head));
        // h still holds the layer's input and is added back before normalizing. It must not be
        // overwritten until this sum is done.
        std::vector<float> h1 = apply(layer.attentionOutput, context, n, pool);
        for (size_t i = 0; i < h1.size(); ++i)
            h1[i] += h[i];
        normalise(layer.attentionNorm, h1, n);
        std::vector<float> inner = apply(layer.intermediate, h1, n, pool);
        kernels::gelu(inner.data(), inner.size());
        // From here h is the layer's output, and h1 supplies the second residual. The normalized
        // sum is the next layer's input.
        h = apply(layer.output, inner, n, pool);
        for (size_t i = 0; i < h.size(); ++i)
            h[i] += h1[i];
        normalise(layer.outputNorm, h, n);
    }

    Logits result;
    result.positions = n;
    result.postWidth = m_post1.rows;
    result.preWidth = m_pre1.rows;
    result.boundaryWidth = m_boundary1.rows;
    result.post = head(m_post0, m_post1, h, n, pool);
    result.pre = head(m_pre0, m_pre1, h, n, pool);
    // The heads form a chain: post labels feed the boundary head, and boundary labels feed the
    // capitalization head. Their order therefore cannot be changed.
    const QList<int> postLabels = argmax(result.post, n, result.postWidth);
    const int e = m_punctuationEmbedding.columns;
    std::vector<float> punctuation(size_t(n) * size_t(e));
    // The label is a valid row because load requires as many embedding rows as post labels.
    for (int p = 0; p < n; ++p)
        gatherRow(m_punctuationEmbedding, postLabels[p], punctuation.data() + size_t(p) * size_t(e));
    result.boundary = head(m_boundary0, m_boundary1, joined(h, width, punctuation, e, n), n, pool);
    const QList<int> boundaryLabels = argmax(result.boundary, n, result.boundaryWidth);
    // Each position also sees the label of the one before it (0 before the first).
    std::vector<float> previous(size_t(n), 0.0f);
    // Boundary labels 0, 1, 0 become 0, 0, 1, so the position after a sentence end can learn that
    // a new sentence starts.
    for (int p = 1; p < n; ++p)
        previous[size_t(p)] = float(boundaryLabels[p - 1]);
    result.capitalization = head(m_cap0, m_cap1, joined(h, width, previous, 1, n), n, pool);
    return result;
}

// Turns the scores into labels, one entry per id in every list. The begin and end positions are
// still included; the formatter's merged drops them.
PunctuationPredictions PunctuationNetwork::predict(const QList<int> &ids, compute::ComputeThreadPool *pool) const
{
    const Logits l = logits(ids, pool);
    PunctuationPredictions predictions;
    predictions.ids = ids;
    predictions.pre = argmax(l.pre, l.positions, l.preWidth);
    predictions.post = argmax(l.post, l.positions, l.postWidth);
    // Every label other than 0 counts as a sentence end.
    for (const int label : argmax(l.boundary, l.positions, l.boundaryWidth))
        predictions.sentenceBoundary.append(label != 0);
    for (int p = 0; p < l.positions; ++p) {
        std::array<bool, punctuationCapitalizationFlags> flags {};
        // Each flag is decided on its own, not as a choice among several: a score above 0 is the
        // same as a sigmoid above one half. The index works because load fixed the row width to
        // the number of flags.
        for (int c = 0; c < punctuationCapitalizationFlags; ++c)
            flags[size_t(c)] = l.capitalization[size_t(p * punctuationCapitalizationFlags + c)] > 0.0f;
        predictions.capitalizedCharacters.append(flags);
    }
    return predictions;
}

} // namespace velmora
