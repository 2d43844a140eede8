/*
 * Loads a BERT-style encoder from its checkpoint folder and turns texts into vectors of unit
 * length. open() checks the configuration, packs the layers' matrices and sizes the scratch; the
 * embed methods tokenize and gather texts into passes, and pass() runs the layers, averages each
 * text's token states and scales the mean. The token rows of all texts in a pass lie one after
 * another in the same buffers, with a span marking each text's share. Those buffers are members
 * reused by each pass, so calls on one encoder must not overlap. A text that gets no vector is
 * left with an empty one.
 */
#include "Platform/TextEmbedding/SentenceEncoder.h"

#include "Platform/Async/Errors.h"
#include "Platform/Compute/ComputeKernels.h"
#include "Platform/Compute/ComputeThreadPool.h"
#include "Platform/Speech/CheckpointReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>

using namespace Qt::StringLiterals;

namespace velmora {

namespace kernels = compute::kernels;

namespace {

Q_LOGGING_CATEGORY(encoderLog, "velmora.embedding")

// Scratch of one pass through the layers, at most: the states and what each product makes of them
// stay in the last-level cache from the product that writes them to the one that reads them. Passes
// of 2,048 tokens held about 35 MB at the published model's sizes, and every product's outputs went
// out to memory and back, so that paragraphs 32 at a time took longer per text than one at a time;
// a panel of weights is still read once for some 500 tokens.
constexpr size_t passBytes = size_t(8) << 20;
// Rows of a layer norm per task.
constexpr size_t normRows = 32;

// Reads at most 1 MiB: a longer file is cut there, and an object cut short fails the parse and is
// refused.
QJsonObject readObject(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(u"cannot open %1: %2"_s.arg(path, file.errorString()));
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(file.read(1 << 20), &parse);
    if (parse.error != QJsonParseError::NoError || !document.isObject())
        throw Error(u"%1 is not a JSON object"_s.arg(path));
    return document.object();
}

// A whole number in [1, limit], or a refusal naming the key.
int count(const QJsonObject &object, const QString &key, const QString &path, int limit = 1 << 20)
{
    // A missing key reads as -1 and so fails the range check with the rest; 384.5 fails the
    // comparison with its floor. The limit keeps the conversion to int in range.
    const QJsonValue value = object.value(key);
    const double number = value.toDouble(-1);
    if (!value.isDouble() || number < 1 || number > limit || number != std::floor(number))
        throw Error(u"%1 gives no valid %2"_s.arg(path, key));
    return int(number);
}

} // namespace

// Relative paths of the files open() reads.
QStringList SentenceEncoder::modelFiles()
{
    return { u"1_Pooling/config.json"_s, u"config.json"_s, u"model.safetensors"_s, u"sentence_bert_config.json"_s,
        u"tokenizer.json"_s };
}

SentenceEncoder::SentenceEncoder(WordPieceTokenizer tokenizer)
    : m_tokenizer(std::move(tokenizer))
{ }

SentenceEncoder::~SentenceEncoder() = default;

// The small JSON files are checked before the weights are opened, so that an unsupported model is
// refused early. What the configuration asks for has to match what pass() computes: GELU, absolute
// positions and mean pooling.
std::unique_ptr<SentenceEncoder> SentenceEncoder::open(const QString &folder, int threads, ProductRoad road)
{
    const QDir dir(folder);
    const QString configPath = dir.filePath(u"config.json"_s);
    const QJsonObject config = readObject(configPath);
    if (config.value(u"hidden_act"_s).toString() != u"gelu"_s)
        throw Error(u"%1 names an activation other than gelu"_s.arg(configPath));
    // A configuration without this key is taken to mean absolute positions.
    if (config.contains(u"position_embedding_type"_s)
        && config.value(u"position_embedding_type"_s).toString() != u"absolute"_s)
        throw Error(u"%1 names positions other than absolute ones"_s.arg(configPath));
    const int hidden = count(config, u"hidden_size"_s, configPath, 8192);
    const int layers = count(config, u"num_hidden_layers"_s, configPath, 256);
    const int heads = count(config, u"num_attention_heads"_s, configPath, 256);
    const int intermediate = count(config, u"intermediate_size"_s, configPath, 65536);
    const int positions = count(config, u"max_position_embeddings"_s, configPath, 65536);
    const int vocabulary = count(config, u"vocab_size"_s, configPath, 1 << 22);
    const int types = count(config, u"type_vocab_size"_s, configPath, 1024);
    // Each head takes an equal slice of the states: 384 dimensions in 12 heads give 32 each.
    if (hidden % heads != 0)
        throw Error(u"%1 splits %2 dimensions into %3 heads"_s.arg(configPath).arg(hidden).arg(heads));
    const double epsilon = config.value(u"layer_norm_eps"_s).toDouble(1e-12);

    const QString poolingPath = dir.filePath(u"1_Pooling/config.json"_s);
    const QJsonObject pooling = readObject(poolingPath);
    // A missing flag reads as false, so the mean has to be asked for explicitly and no other
    // listed pooling along with it.
    const bool meanOnly = pooling.value(u"pooling_mode_mean_tokens"_s).toBool()
        && !pooling.value(u"pooling_mode_cls_token"_s).toBool() && !pooling.value(u"pooling_mode_max_tokens"_s).toBool()
        && !pooling.value(u"pooling_mode_mean_sqrt_len_tokens"_s).toBool();
    if (!meanOnly || count(pooling, u"word_embedding_dimension"_s, poolingPath) != hidden)
        throw Error(u"%1 asks for a pooling other than the mean of %2 dimensions"_s.arg(poolingPath).arg(hidden));
    const QString sequencePath = dir.filePath(u"sentence_bert_config.json"_s);
    // A token's place in its text picks its row of the position table, so a sequence may not be
    // longer than that table.
    const int sequence = std::min(count(readObject(sequencePath), u"max_seq_length"_s, sequencePath), positions);

    std::unique_ptr<SentenceEncoder> made(
        new SentenceEncoder(WordPieceTokenizer::fromFile(dir.filePath(u"tokenizer.json"_s))));
    // Token ids pick rows of the word table. Fewer pieces than rows do no harm, but more would
    // give ids without a row.
    if (made->m_tokenizer.vocabularySize() > vocabulary)
        throw Error(u"%1 has more pieces than the model's %2"_s.arg(dir.filePath(u"tokenizer.json"_s)).arg(vocabulary));
    made->m_hidden = hidden;
    made->m_heads = heads;
    made->m_intermediateSize = intermediate;
    made->m_maxSequence = std::max(sequence, 2);
    made->m_epsilon = float(epsilon);

    const QString weightsPath = dir.filePath(u"model.safetensors"_s);
    made->m_file = SafetensorsFile::open(weightsPath);
    const CheckpointReader reader(weightsPath, *made->m_file);
    // Checkpoints saved from the pretraining model carry the encoder under "bert.".
    const QString prefix = reader.contains(u"bert.embeddings.word_embeddings.weight"_s) ? u"bert."_s : QString();
    const TensorView &words = reader.tensor(prefix + u"embeddings.word_embeddings.weight"_s, { vocabulary, hidden });
    // pass() reads these rows as raw bytes straight into floats, with no conversion, so no other
    // storage type will do.
    if (words.dtype != u"F32")
        reader.fail(u"the word embeddings are stored as %1, not as F32"_s.arg(words.dtype));
    // The word table is not copied: pass() reads one row per token through m_file, which therefore
    // has to stay open as long as the encoder lives.
    made->m_words = &words;
    made->m_positions = reader.floats(prefix + u"embeddings.position_embeddings.weight"_s, { positions, hidden });
    made->m_positions.resize(size_t(made->m_maxSequence) * size_t(hidden));
    made->m_tokenType = reader.floats(prefix + u"embeddings.token_type_embeddings.weight"_s, { types, hidden });
    // Keeps only the row of the first token type, which pass() adds to every token.
    made->m_tokenType.resize(size_t(hidden));
    made->m_embeddingNorm = reader.norm(prefix + u"embeddings.LayerNorm"_s, hidden);
    for (int index = 0; index < layers; ++index) {
        const QString base = prefix + u"encoder.layer.%1."_s.arg(index);
        Layer layer;
        // Query, key and value matrices are stacked into one of 3 × hidden outputs, so that a
        // single product makes all three. The order of the parts matters: pass() looks for a
        // token's key hidden values after its query, and its value as far again.
        auto fused = std::make_shared<std::vector<float>>();
        fused->reserve(size_t(3 * hidden) * size_t(hidden));
        for (const QString &part : { u"query"_s, u"key"_s, u"value"_s }) {
            const QString name = base + u"attention.self."_s + part;
            const std::vector<float> weight = reader.floats(name + u".weight"_s, { hidden, hidden });
            fused->insert(fused->end(), weight.begin(), weight.end());
            const std::vector<float> bias = reader.floats(name + u".bias"_s, { hidden });
            layer.qkv.bias.insert(layer.qkv.bias.end(), bias.begin(), bias.end());
        }
        // The view points into the fused vector's storage, which stays where it is when the shared
        // pointer is moved into the layer below.
        layer.qkv.weight = { fused->data(), kernels::Storage::F32, size_t(hidden) };
        layer.qkv.rows = 3 * hidden;
        layer.qkv.columns = hidden;
        layer.qkv.owned = std::move(fused);
        layer.attentionOutput = reader.linear(base + u"attention.output.dense"_s, hidden, hidden);
        layer.attentionNorm = reader.norm(base + u"attention.output.LayerNorm"_s, hidden);
        layer.intermediate = reader.linear(base + u"intermediate.dense"_s, intermediate, hidden);
        layer.output = reader.linear(base + u"output.dense"_s, hidden, intermediate);
        layer.outputNorm = reader.norm(base + u"output.LayerNorm"_s, hidden);
        layer.qkvPacked = packMatrix(layer.qkv, road);
        layer.attentionOutputPacked = packMatrix(layer.attentionOutput, road);
        layer.intermediatePacked = packMatrix(layer.intermediate, road);
        layer.outputPacked = packMatrix(layer.output, road);
        // The products read the packed (or 8-bit) copies only: the fused rows go, and nothing
        // points into the mapping any more.
        layer.qkv = {};
        layer.attentionOutput = {};
        layer.intermediate = {};
        layer.output = {};
        made->m_layers.push_back(std::move(layer));
    }
    // What was read to pack the matrices stays in the file's mapping, not in the process's memory:
    // nothing reads it again.
    made->m_file->releasePages();
    made->m_pool = std::make_unique<compute::ComputeThreadPool>(std::max(1, threads));
    const size_t longest = size_t(made->m_maxSequence);
    // What one token holds in the scratch: its states, its query, key and value, its context, its
    // projection, its inner states and their codes.
    const size_t tokenBytes = sizeof(float) * (size_t(6 * hidden) + size_t(intermediate))
        + kernels::int8Padded(size_t(std::max(hidden, intermediate)));
    // With 384 hidden and 1,536 inner values a token takes 15,360 bytes of floats and, before
    // padding, 1,536 of codes, so 8 MiB holds 496 tokens. The larger of the two is taken so that
    // one text of full length always fits a pass.
    made->m_passRows = std::max(longest, passBytes / tokenBytes);
    made->reserveRows(longest);
    // One square of scores for each pool thread, long enough for the longest text. pass() finds
    // its own square by thread index, so heads computed at the same time don't overwrite each
    // other.
    made->m_scores.resize(size_t(made->m_pool->threadCount()) * longest * longest);
    return made;
}

// Normalizes each row in place and on its own, so the split into blocks does not change the
// result.
void SentenceEncoder::normalize(float *rows, int count, const NormLayer &norm) const
{
    const int n = m_hidden;
    const auto one = [&](size_t row) {
        float *x = rows + row * size_t(n);
        kernels::layerNorm(x, x, size_t(n), norm.weight.data(), norm.bias.data(), m_epsilon);
    };
    // A few rows cost less than handing them to the other threads.
    if (size_t(count) < 2 * normRows) {
        for (int row = 0; row < count; ++row)
            one(size_t(row));
        return;
    }
    // Rounded up so that the last, shorter block is not lost: 70 rows make three blocks of 32, 32
    // and 6.
    m_pool->parallelFor(size_t((count + normRows - 1) / normRows), [&](size_t block) {
        const size_t end = std::min(size_t(count), (block + 1) * normRows);
        for (size_t row = block * normRows; row < end; ++row)
            one(row);
    });
}

// Only grows. The size of m_x stands for all five buffers, so they have to be resized together.
// Growing may move them, which is why pass() takes its pointers afterwards.
void SentenceEncoder::reserveRows(size_t rows)
{
    const size_t h = size_t(m_hidden);
    if (m_x.size() >= rows * h)
        return;
    m_x.resize(rows * h);
    m_qkv.resize(rows * 3 * h);
    m_context.resize(rows * h);
    m_projected.resize(rows * h);
    m_inner.resize(rows * size_t(m_intermediateSize));
}

std::vector<float> SentenceEncoder::embed(const QString &text)
{
    return embedIds(m_tokenizer.encode(text, m_maxSequence));
}

// One text never needs more than the rows open() reserved, so nothing has to be given back
// afterwards. The result is empty when there are no ids or the pass made no vector.
std::vector<float> SentenceEncoder::embedIds(const std::vector<int32_t> &ids)
{
    std::vector<std::vector<float>> made(1);
    pass({ ids }, { 0 }, made);
    return std::move(made.front());
}

std::vector<std::vector<float>> SentenceEncoder::embedMany(const QStringList &texts)
{
    std::vector<std::vector<int32_t>> ids;
    ids.reserve(size_t(texts.size()));
    for (const QString &text : texts)
        ids.push_back(m_tokenizer.encode(text, m_maxSequence));
    return embedIdsMany(ids);
}

// Fills passes greedily in the order given. With room for 496 rows, texts of 256 and 200 tokens
// share a pass, and a third of 100 would make 556, so it starts the next. Texts without tokens
// join no pass and keep their empty vector.
std::vector<std::vector<float>> SentenceEncoder::embedIdsMany(const std::vector<std::vector<int32_t>> &ids)
{
    std::vector<std::vector<float>> made(ids.size());
    std::vector<size_t> texts;
    size_t rows = 0;
    // Runs one turn past the last text, to send off the pass still being filled.
    for (size_t text = 0; text <= ids.size(); ++text) {
        const size_t tokens = text < ids.size() ? std::min(ids[text].size(), size_t(m_maxSequence)) : 0;
        if (!texts.empty() && (text == ids.size() || rows + tokens > m_passRows)) {
            pass(ids, texts, made);
            texts.clear();
            rows = 0;
        }
        if (tokens > 0) {
            texts.push_back(text);
            rows += tokens;
        }
    }
    // A large pass's scratch goes back: what stays is what one text needs.
    if (m_x.size() > size_t(m_maxSequence) * size_t(m_hidden)) {
        // Swapping with an empty vector frees the memory, where clear() would keep the capacity.
        for (std::vector<float> *scratch : { &m_x, &m_qkv, &m_context, &m_projected, &m_inner })
            std::vector<float>().swap(*scratch);
        m_codes = {};
        reserveRows(size_t(m_maxSequence));
    }
    return made;
}

// `texts` holds indexes into both `ids` and `made`, and `made` has to be as long as `ids` already.
// Only the entries of texts that get a usable vector are written.
void SentenceEncoder::pass(const std::vector<std::vector<int32_t>> &ids, const std::vector<size_t> &texts,
    std::vector<std::vector<float>> &made)
{
    const int h = m_hidden;
    const auto vocabulary = m_words->shape.value(0);
    std::vector<Span> spans;
    spans.reserve(texts.size());
    size_t total = 0;
    for (const size_t text : texts)
        total += std::min(ids[text].size(), size_t(m_maxSequence));
    // Counts the texts that may yet fail to read as well, so the rows below always fit.
    reserveRows(total);
    float *x = m_x.data();
    int rows = 0;
    for (const size_t text : texts) {
        const std::vector<int32_t> &given = ids[text];
        const int tokens = int(std::min(given.size(), size_t(m_maxSequence)));
        if (tokens == 0)
            continue;
        bool read = true;
        for (int t = 0; t < tokens && read; ++t) {
            // An id outside the table takes row 0, which keeps the read inside the tensor.
            const int32_t id = given[size_t(t)] >= 0 && given[size_t(t)] < vocabulary ? given[size_t(t)] : 0;
            float *row = x + size_t(rows + t) * size_t(h);
            // Read from the file, not its mapping: a file cut short since it was opened (replaced in
            // place, a disk gone) fails the read, where a read of the mapping ends the app.
            const size_t rowBytes = size_t(h) * sizeof(float);
            read = m_file->read(
                *m_words, qint64(id) * qint64(rowBytes), std::span(reinterpret_cast<std::byte *>(row), rowBytes));
            const float *position = m_positions.data() + size_t(t) * size_t(h);
            for (int i = 0; read && i < h; ++i)
                row[i] += position[i] + m_tokenType[size_t(i)];
        }
        // `rows` has not moved on yet, so the next text overwrites what was written of this one,
        // and the other texts of the pass go on. The flag lets an encoder warn once in its life,
        // and it is shared with the warning after pooling.
        if (!read) {
            if (!std::exchange(m_toldUnusable, true))
                qCWarning(encoderLog).nospace() << "event=sentence_embedding_failed reason=weights_unreadable file="
                                                << QFileInfo(m_file->path()).fileName();
            continue;
        }
        spans.push_back({ text, rows, tokens });
        rows += tokens;
    }
    if (spans.empty())
        return;
    normalize(x, rows, m_embeddingNorm);

    const int headSize = h / m_heads;
    // Keeps the scores' spread from growing with the head's size; for 32 dimensions it is about
    // 0.177. softmax() applies it, so the scores before that are plain dot products.
    const float scale = 1.0f / std::sqrt(float(headSize));
    const size_t qkvStride = size_t(3 * h);
    for (const Layer &layer : m_layers) {
        packedProduct(m_pool.get(), layer.qkvPacked, x, rows, m_qkv.data(), m_codes);
        // Each text attends to its own tokens only.
        m_pool->parallelFor(spans.size() * size_t(m_heads), [&](size_t task) {
            // Tasks count through the heads of one text before the next: with 12 heads, task 17 is
            // head 5 of the second text.
            const Span &span = spans[task / size_t(m_heads)];
            const size_t head = task % size_t(m_heads);
            const int n = span.tokens;
            float *scores = m_scores.data()
                + size_t(compute::ComputeThreadPool::threadIndex()) * size_t(m_maxSequence) * size_t(m_maxSequence);
            // A token's row holds its query, key and value side by side, each cut into heads. With
            // 384 dimensions, head 5 of 32 starts at 160 in the query, 544 in the key and 928 in
            // the value; the stride of 3h leads to the same slice of the next token.
            const float *q = m_qkv.data() + size_t(span.first) * qkvStride + head * size_t(headSize);
            const float *k = q + h;
            const float *v = q + 2 * h;
            // Fills an n × n square in which row t holds token t's query against each key of the
            // same text.
            kernels::gemmNTBlock(
                n, n, headSize, q, qkvStride, { k, kernels::Storage::F32, qkvStride }, nullptr, scores, size_t(n));
            for (int t = 0; t < n; ++t)
                kernels::softmax(scores + size_t(t) * size_t(n), size_t(n), scale);
            // Averages the values by those weights into this head's columns of this text's rows.
            // No two tasks share such a patch, so they write to m_context without a lock.
            kernels::gemmNNBlock(n, headSize, n, scores, size_t(n), v, qkvStride,
                m_context.data() + size_t(span.first) * size_t(h) + head * size_t(headSize), size_t(h));
        });
        // The product's outputs are added to the states in x as they are made, which is the
        // residual connection. x must still hold what went into the attention, so it is normalized
        // only after this.
        packedProduct(m_pool.get(), layer.attentionOutputPacked, m_context.data(), rows, m_projected.data(), m_codes,
            ThenProduct::AddInto, x);
        normalize(x, rows, layer.attentionNorm);
        // The inner states pass through GELU here, before the next product brings them back to the
        // hidden size and adds them to x.
        packedProduct(m_pool.get(), layer.intermediatePacked, x, rows, m_inner.data(), m_codes, ThenProduct::Gelu);
        packedProduct(m_pool.get(), layer.outputPacked, m_inner.data(), rows, m_projected.data(), m_codes,
            ThenProduct::AddInto, x);
        normalize(x, rows, layer.outputNorm);
    }

    // Takes the mean of each text's own token states and scales it to length 1, so that the dot
    // product of two results is their cosine similarity.
    for (const Span &span : spans) {
        std::vector<float> pooled(size_t(h), 0.0f);
        for (int t = 0; t < span.tokens; ++t) {
            const float *row = x + size_t(span.first + t) * size_t(h);
            for (int i = 0; i < h; ++i)
                pooled[size_t(i)] += row[i];
        }
        float norm = 0;
        for (float &value : pooled) {
            value /= float(span.tokens);
            norm += value * value;
        }
        norm = std::sqrt(norm);
        // Written as a negated comparison because NaN fails every comparison and so lands here
        // too; infinity passes it and is caught by the second test.
        if (!(norm > 1e-12f) || !std::isfinite(norm)) {
            // Non-finite weights (or a state that overflowed) give no direction to compare.
            if (!std::exchange(m_toldUnusable, true))
                qCWarning(encoderLog).nospace() << "event=sentence_embedding_failed reason="
                                                << (std::isfinite(norm) ? "zero_vector" : "not_finite");
            continue;
        }
        for (float &value : pooled)
            value /= norm;
        made[span.text] = std::move(pooled);
    }
}

} // namespace velmora
