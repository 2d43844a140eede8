/*
 * Turns the files of a Whisper checkpoint folder into one ggml model file, or only tests whether
 * that can be done. plan() does the reading and checking of settings, mel filters, vocabulary and
 * tensor shapes; check() stops there, while convert() goes on to write. The output is a stream
 * without an index: header, filters, tokens and tensors must be written in exactly that order. A
 * checkpoint that doesn't fit throws WhisperLoadError through fail(), and a stop request throws
 * CancellationError. The output counts as complete only when convert() returns.
 */
#include "Platform/Whisper/WhisperCheckpointConverter.h"

#include "Platform/Async/Errors.h"
#include "Platform/Compute/HalfFloat.h"
#include "Platform/Speech/SafetensorsFile.h"
#include "Platform/Speech/SpeechJson.h"
#include "Platform/Whisper/WhisperModelFile.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

using namespace Qt::StringLiterals;

namespace velmora::whisper::WhisperCheckpointConverter {

namespace {

constexpr int fftBins = WhisperModelFile::fftBins;
// Elements converted per write: the buffer stays small whatever the tensor.
constexpr qint64 sliceElements = qint64(1) << 20;
// The JSON files of a checkpoint are a few hundred kilobytes; anything far larger is not one.
constexpr qint64 jsonLimit = 16 << 20;

// Must always throw: callers go on to dereference what they have just tested, relying on it never
// to return.
[[noreturn]] void fail(const QString &what)
{
    throw WhisperLoadError(u"The Whisper checkpoint can't be converted: "_s + what);
}

QJsonDocument readJson(const QString &folder, const QString &name)
{
    QFile file(QDir(folder).filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        fail(u"%1 can't be opened: %2"_s.arg(name, file.errorString()));
    // Checked before readAll(), so an oversized file is never pulled into memory. The limit is
    // 16777216 bytes, and a file of exactly that size still passes.
    if (file.size() > jsonLimit)
        fail(u"%1 is too large"_s.arg(name));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // Arrays and other roots are refused here, so callers can take object() of the result without
    // testing it.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        fail(u"%1 is not a JSON object"_s.arg(name));
    return document;
}

// Both bounds are allowed values: with 1 to 512, 80 and 512 pass and 0 fails. A value that isn't
// an integer fails with the same message as one out of range.
int32_t configInteger(const QJsonObject &config, const char *key, int32_t low, int32_t high)
{
    const std::optional<int32_t> value = speech_json::integer<int32_t>(config.value(QLatin1StringView(key)));
    if (!value || *value < low || *value > high)
        fail(u"config.json has no %1 between %2 and %3"_s.arg(QLatin1StringView(key)).arg(low).arg(high));
    return *value;
}

// GPT-2's reversible map of bytes to printable characters, inverted: character → byte.
QHash<char16_t, uint8_t> byteDecoder()
{
    QHash<char16_t, uint8_t> decoder;
    int shifted = 0;
    for (int byte = 0; byte < 256; ++byte) {
        // These 188 bytes stand for themselves. The other 68, among them the space and the control
        // characters, get characters from 256 up.
        const bool printable = (byte >= '!' && byte <= '~') || (byte >= 0xA1 && byte <= 0xAC) || byte >= 0xAE;
        // The counter moves only for the shifted bytes, so they must be visited in ascending
        // order. Byte 0 becomes 256, and the space, with 32 shifted bytes before it, becomes 288
        // (Ġ).
        decoder.insert(char16_t(printable ? byte : 256 + shifted++), uint8_t(byte));
    }
    return decoder;
}

// The checkpoint's name of a ggml tensor.
QString checkpointName(const QByteArray &ggml)
{
    // None of these begins with a prefix from the table below, so they are listed with their full
    // names.
    static const QHash<QByteArray, QByteArray> whole {
        { "encoder.positional_embedding", "model.encoder.embed_positions.weight" },
        { "decoder.positional_embedding", "model.decoder.embed_positions.weight" },
        { "decoder.token_embedding.weight", "model.decoder.embed_tokens.weight" },
    };
    if (const auto found = whole.constFind(ggml); found != whole.constEnd())
        return QString::fromLatin1(*found);
    static const QList<std::pair<QByteArray, QByteArray>> prefixes {
        { "encoder.ln_post.", "model.encoder.layer_norm." },
        { "decoder.ln.", "model.decoder.layer_norm." },
        { "encoder.conv", "model.encoder.conv" },
        { "encoder.blocks.", "model.encoder.layers." },
        { "decoder.blocks.", "model.decoder.layers." },
    };
    // Inside a block, after its number.
    static const QList<std::pair<QByteArray, QByteArray>> parts {
        { "attn_ln.", "self_attn_layer_norm." },
        { "cross_attn_ln.", "encoder_attn_layer_norm." },
        { "attn.", "self_attn." },
        { "cross_attn.", "encoder_attn." },
        { "mlp_ln.", "final_layer_norm." },
        { "mlp.0.", "fc1." },
        { "mlp.2.", "fc2." },
    };
    // Only the two attention parts have these projections; they are looked up after the part's own
    // name has been replaced.
    static const QList<std::pair<QByteArray, QByteArray>> projections {
        { "query.", "q_proj." },
        { "key.", "k_proj." },
        { "value.", "v_proj." },
        { "out.", "out_proj." },
    };
    // Replaces the name piece by piece from the left. "encoder.blocks.3.attn.query.weight" becomes
    // "model.encoder.layers.", then "3.", "self_attn.", "q_proj." and the remaining "weight".
    for (const auto &[ours, theirs] : prefixes) {
        if (!ggml.startsWith(ours))
            continue;
        QByteArray rest = ggml.mid(ours.size());
        // Outside the blocks the rest is the same in both namings: "encoder.conv1.weight" only
        // gains "model." in front.
        if (!ours.endsWith("blocks."))
            return QString::fromLatin1(theirs + rest);
        // The block number is carried over with its dot: "10.mlp.0.bias" has its first dot at 2,
        // so "10." is kept and "mlp.0.bias" is left to match.
        const qsizetype dot = rest.indexOf('.');
        QByteArray out = theirs + rest.left(dot + 1);
        rest = rest.mid(dot + 1);
        // Parts are compared with their closing dot and from the start of the rest, so "attn."
        // matches neither "attn_ln." nor "cross_attn.", and the order of the table doesn't matter.
        for (const auto &[part, named] : parts) {
            if (!rest.startsWith(part))
                continue;
            rest = rest.mid(part.size());
            out += named;
            if (part.endsWith("attn.")) {
                for (const auto &[projection, projected] : projections) {
                    if (rest.startsWith(projection)) {
                        out += projected;
                        rest = rest.mid(projection.size());
                        break;
                    }
                }
            }
            return QString::fromLatin1(out + rest);
        }
    }
    // A name that fits no rule comes back unchanged. plan() then looks for it as it is and reports
    // it as lacking if the checkpoint doesn't have it.
    return QString::fromLatin1(ggml);
}

// The file being written. Every failed or short write throws, so callers needn't test results, but
// finish() has to be called: the destructor closes the file without reporting a late write error.
class Output
{
public:
    explicit Output(const QString &path)
        : m_file(path)
    {
        // Opening empties a file that is already there.
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            fail(u"%1 can't be written: %2"_s.arg(path, m_file.errorString()));
    }
    void bytes(const void *data, qint64 count)
    {
        if (m_file.write(static_cast<const char *>(data), count) != count)
            fail(u"%1 can't be written: %2"_s.arg(m_file.fileName(), m_file.errorString()));
    }
    void int32(int32_t value)
    {
        // Integers are stored little-endian whatever the machine's own order.
        const int32_t little = qToLittleEndian(value);
        bytes(&little, 4);
    }
    void finish()
    {
        // flush() hands Qt's buffer to the system, and only then can fsync() bring it to the disk.
        // The other way round, the last bytes could be left out of the sync.
        if (!m_file.flush() || ::fsync(m_file.handle()) != 0)
            fail(u"%1 can't be written: %2"_s.arg(m_file.fileName(), m_file.errorString()));
        m_file.close();
    }

private:
    QFile m_file;
};

// What a tensor's elements are, read once per tensor rather than by comparing its type's name at
// every element: a model holds tens of millions of them.
enum class ElementKind { f32, f16, bf16 };

ElementKind elementKind(const TensorView &tensor)
{
    if (tensor.dtype == u"F32")
        return ElementKind::f32;
    // Anything that is neither F32 nor F16 is taken for BF16. That holds because plan() has
    // refused all other types.
    return tensor.dtype == u"F16" ? ElementKind::f16 : ElementKind::bf16;
}

// Widens one element to float. The bytes are copied out with memcpy because a tensor's data need
// not be aligned for its type.
float elementAt(const TensorView &tensor, ElementKind kind, qint64 index)
{
    if (kind == ElementKind::f32) {
        float value;
        std::memcpy(&value, tensor.data + index * 4, 4);
        return value;
    }
    uint16_t bits;
    std::memcpy(&bits, tensor.data + index * 2, 2);
    // A BF16 value is the upper half of a 32-bit float, so a shift restores it: 0x3F80 becomes
    // 0x3F800000, which is 1.0.
    return kind == ElementKind::f16 ? compute::halfToFloat(bits) : std::bit_cast<float>(uint32_t(bits) << 16);
}

// The pages of a tensor already written are read again only by another conversion: giving them
// back keeps the mapping's resident share near one tensor.
void releasePages(const TensorView &tensor)
{
    // The range is rounded inward, so a page shared with a neighbouring tensor stays. With pages
    // of 4096, a tensor at 5000 with 10000 bytes gives 8192 to 12288: one page.
    const auto page = uintptr_t(::sysconf(_SC_PAGESIZE));
    const auto begin = (uintptr_t(tensor.data) + page - 1) / page * page;
    const auto end = (uintptr_t(tensor.data) + uintptr_t(tensor.byteCount)) / page * page;
    // A tensor that covers no whole page ends up with end at or below begin. The test also keeps
    // the unsigned difference from wrapping round.
    if (end > begin)
        ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_DONTNEED);
}

std::vector<float> checkpointMelFilters(const QJsonObject &preprocessor, int melBins)
{
    const QJsonValue listed = preprocessor.value(u"mel_filters"_s);
    // Filters that are absent or null are computed instead. Any other value has to be a full
    // table, or the conversion is refused.
    if (listed.isUndefined() || listed.isNull())
        return melFilters(melBins);
    const QJsonArray rows = listed.toArray();
    const qsizetype columns = rows.isEmpty() ? 0 : rows.first().toArray().size();
    // Published as 201 rows of one value per filter; a transposed table reads as well.
    const bool byFrequency = rows.size() == fftBins && columns == melBins;
    if (!listed.isArray() || !(byFrequency || (rows.size() == melBins && columns == fftBins)))
        fail(u"preprocessor_config.json lists mel filters that are not %1 × %2"_s.arg(melBins).arg(fftBins));
    std::vector<float> filters(size_t(melBins) * fftBins);
    for (qsizetype r = 0; r < rows.size(); ++r) {
        const QJsonArray row = rows[r].toArray();
        // The column count came from the first row alone, so each row is held to it before its
        // values are placed.
        if (!rows[r].isArray() || row.size() != columns)
            fail(u"preprocessor_config.json lists mel filters of uneven rows"_s);
        for (qsizetype c = 0; c < columns; ++c) {
            if (!row[c].isDouble() || !std::isfinite(row[c].toDouble()))
                fail(u"preprocessor_config.json lists a mel filter value that is not a number"_s);
            // The result keeps the 201 values of one filter together. In a table by frequency, row
            // 5 and column 2 go to 2 × 201 + 5 = 407.
            const size_t at = byFrequency ? size_t(c) * fftBins + size_t(r) : size_t(r) * fftBins + size_t(c);
            filters[at] = float(row[c].toDouble());
        }
    }
    return filters;
}

} // namespace

const QStringList &checkpointFiles()
{
    static const QStringList files { u"config.json"_s, u"model.safetensors"_s, u"preprocessor_config.json"_s,
        u"vocab.json"_s };
    return files;
}

// Builds triangular filters, one row of fftBins values each, for checkpoints that list none. The
// edges lie evenly on the mel scale and are turned back into hertz before the triangles are drawn.
std::vector<float> melFilters(int melBins)
{
    // Written as numpy evaluates it, in double, so both give the same floats.
    const auto hzToMel = [](double f) {
        const double logstep = 27.0 / std::log(6.4);
        // The scale is linear up to 1000 Hz, which is 15 mel, and logarithmic above: 500 Hz gives
        // 7.5 and 6400 Hz gives 42. melToHz below is the inverse and must change together with it.
        return f >= 1000.0 ? 15.0 + std::log(std::max(f, 1e-10) / 1000.0) * logstep : 3.0 * f / 200.0;
    };
    const auto melToHz
        = [](double m) { return m >= 15.0 ? 1000.0 * std::exp(std::log(6.4) / 27.0 * (m - 15.0)) : 200.0 * m / 3.0; };
    // Needs a count of at least 2, since it divides by count - 1. The last value is set outright
    // so that rounding can't move it off stop.
    const auto linspace = [](double start, double stop, int count) {
        std::vector<double> out(static_cast<size_t>(count));
        const double step = (stop - start) / double(count - 1);
        for (int i = 0; i < count; ++i)
            out[size_t(i)] = double(i) * step + start;
        out.back() = stop;
        return out;
    };
    // The 201 bins lie 40 Hz apart, so bin 25 is 1000 Hz.
    const std::vector<double> frequencies = linspace(0.0, 8000.0, fftBins);
    // Two more edges than filters: filter m rises from edge m, peaks at edge m + 1 and ends at
    // edge m + 2, overlapping its neighbours.
    std::vector<double> edges = linspace(hzToMel(0.0), hzToMel(8000.0), melBins + 2);
    for (double &edge : edges)
        edge = melToHz(edge);
    std::vector<float> filters(size_t(melBins) * fftBins);
    for (int m = 0; m < melBins; ++m) {
        // Twice the inverse of the width gives every triangle an area of 1, so wide filters at
        // high frequencies don't outweigh narrow ones.
        const double scale = 2.0 / (edges[size_t(m) + 2] - edges[size_t(m)]);
        const double lowWidth = edges[size_t(m) + 1] - edges[size_t(m)];
        const double highWidth = edges[size_t(m) + 2] - edges[size_t(m) + 1];
        for (int f = 0; f < fftBins; ++f) {
            const double down = -(edges[size_t(m)] - frequencies[size_t(f)]) / lowWidth;
            const double up = (edges[size_t(m) + 2] - frequencies[size_t(f)]) / highWidth;
            // The smaller of the two slopes is the triangle, and the zero cuts off what lies
            // outside it. With edges 100, 140 and 180, a bin at 120 Hz has slopes 0.5 and 1.5, and
            // 0.5 × 0.025 gives 0.0125.
            filters[size_t(m) * fftBins + size_t(f)] = float(std::max(0.0, std::min(down, up)) * scale);
        }
    }
    return filters;
}

namespace {

// One tensor to write: the checkpoint's view of it and its ggml shape.
struct Planned
{
    QByteArray name;
    // Points into the weights file that Plan::weights holds open, so it must not outlive the plan.
    TensorView view;
    std::vector<int32_t> dims; // innermost first
    // Whether the tensor is written as 32-bit floats; otherwise it is written in half precision.
    // This doesn't depend on how the checkpoint stores it.
    bool f32;
};

// Everything the converter writes, read and checked from the checkpoint before a byte is written.
struct Plan
{
    // Keeps the file behind the tensors' views alive until the writing is done.
    std::shared_ptr<const SafetensorsFile> weights;
    WhisperHyperparameters h;
    std::vector<float> filters;
    int regular = 0;
    // Indexed by token id, with the raw bytes of each regular token.
    std::vector<QByteArray> tokens;
    std::vector<Planned> tensors;
    // Counts bytes as the checkpoint stores them, not as they are written; convert() measures its
    // progress against it.
    qint64 totalBytes = 0;
};

Plan plan(const QString &folder)
{
    Plan out;
    const QJsonObject config = readJson(folder, u"config.json"_s).object();
    const QJsonObject preprocessor = readJson(folder, u"preprocessor_config.json"_s).object();
    const QJsonObject vocabulary = readJson(folder, u"vocab.json"_s).object();
    try {
        // An error from the weights file is rethrown through fail(), so callers see one kind of
        // error for a bad checkpoint.
        out.weights = SafetensorsFile::open(QDir(folder).filePath(u"model.safetensors"_s));
    } catch (const Error &error) {
        fail(error.message());
    }

    // The limits the runtime's loader holds a ggml file to.
    WhisperHyperparameters &h = out.h;
    h.vocabularySize = configInteger(config, "vocab_size", 51864, 1 << 20);
    h.audioContext = configInteger(config, "max_source_positions", 1, 1500);
    h.audioState = configInteger(config, "d_model", 8, 1 << 14);
    h.audioHeads = configInteger(config, "encoder_attention_heads", 1, 256);
    h.audioLayers = configInteger(config, "encoder_layers", 1, 256);
    h.textContext = configInteger(config, "max_target_positions", 8, 1 << 14);
    // The checkpoint gives a single width, used for both the encoder and the decoder.
    h.textState = h.audioState;
    h.textHeads = configInteger(config, "decoder_attention_heads", 1, 256);
    h.textLayers = configInteger(config, "decoder_layers", 1, 256);
    h.melBins = configInteger(config, "num_mel_bins", 1, 512);
    h.weightType = 1;
    // Each head takes an equal share of the width: 384 with 6 heads gives 64 each, while 5 heads
    // would be refused.
    if (h.audioState % h.audioHeads != 0 || h.textState % h.textHeads != 0)
        fail(u"config.json gives a width not divisible by its head count"_s);

    out.filters = checkpointMelFilters(preprocessor, h.melBins);

    // The regular tokens come first; the special ones follow from the end of text on.
    const int regular = h.vocabularySize >= 51865 ? 50257 : 50256;
    out.regular = regular;
    const QHash<char16_t, uint8_t> decoder = byteDecoder();
    std::vector<QByteArray> &tokens = out.tokens;
    // Sized in advance because the JSON object isn't walked in the order of ids; each token is put
    // straight in its place.
    tokens.resize(static_cast<size_t>(regular));
    std::vector<bool> named(size_t(regular), false);
    for (auto entry = vocabulary.begin(); entry != vocabulary.end(); ++entry) {
        const std::optional<int> id = speech_json::integer<int>(entry.value());
        if (!id || *id < 0)
            fail(u"vocab.json gives a token an id that is not a number"_s);
        // Special tokens listed in the vocabulary are passed over, as only the regular ones are
        // written.
        if (*id >= regular)
            continue;
        if (named[size_t(*id)])
            fail(u"vocab.json names token %1 twice"_s.arg(*id));
        named[size_t(*id)] = true;
        QByteArray bytes;
        // Each character of the key stands for one byte: "Ġthe" becomes a space followed by "the".
        for (const QChar c : entry.key()) {
            const auto found = decoder.constFind(c.unicode());
            if (found == decoder.constEnd())
                fail(u"vocab.json has a token outside the byte alphabet"_s);
            bytes.append(char(*found));
        }
        tokens[size_t(*id)] = bytes;
    }
    // Duplicates have been refused already, so a full count means that every id from 0 to regular
    // - 1 is named exactly once.
    if (std::count(named.begin(), named.end(), true) != regular)
        fail(u"vocab.json lacks regular tokens"_s);

    // Every tensor first: a checkpoint of another shape is refused before anything is written.
    for (const auto &[name, expected] : WhisperModelFile::expectedTensors(h)) {
        const QString source = checkpointName(name);
        const auto found = out.weights->tensors().constFind(source);
        if (found == out.weights->tensors().constEnd())
            fail(u"model.safetensors lacks %1"_s.arg(source));
        const TensorView &view = *found;
        if (view.dtype != u"F32" && view.dtype != u"F16" && view.dtype != u"BF16")
            fail(u"model.safetensors stores %1 as %2"_s.arg(source, view.dtype));
        // The checkpoint lists the outermost dimension first and ggml the innermost: [384, 80, 3]
        // is compared as [3, 80, 384].
        std::vector<int64_t> reversed(view.shape.rbegin(), view.shape.rend());
        if (reversed != expected)
            fail(u"model.safetensors gives %1 another shape than config.json implies"_s.arg(source));
        // Tensors of one dimension and the positional embeddings stay in full precision; all
        // others are written as half floats. The extra dimension of the convolutions' biases is
        // added after the shape check, since the expected shape is without it.
        Planned planned { name, view, {}, view.shape.size() < 2 || name.endsWith("positional_embedding") };
        for (const int64_t dim : reversed)
            planned.dims.push_back(int32_t(dim));
        // The convolutions' biases are stored as [1, n], innermost first.
        if (name.startsWith("encoder.conv") && name.endsWith(".bias"))
            planned.dims.insert(planned.dims.begin(), 1);
        out.totalBytes += view.byteCount;
        out.tensors.push_back(std::move(planned));
    }
    return out;
}

} // namespace

void check(const QString &folder)
{
    // Only the result is dropped: the exceptions pass to the caller, and they are the ones
    // convert() would throw before writing.
    plan(folder);
}

void convert(
    const QString &folder, const QString &output, const std::function<void(double)> &progress, std::stop_token stop)
{
    const Plan checked = plan(folder);
    const WhisperHyperparameters &h = checked.h;
    const std::vector<float> &filters = checked.filters;
    const int regular = checked.regular;
    const std::vector<QByteArray> &tokens = checked.tokens;
    const qint64 totalBytes = checked.totalBytes;

    // Opened only now, because opening empties the file: a checkpoint that plan() refuses leaves
    // an earlier output as it was.
    Output out(output);
    out.int32(int32_t(WhisperModelFile::magic));
    // The values carry no names in the file, so their order alone tells them apart.
    for (const int32_t value : { h.vocabularySize, h.audioContext, h.audioState, h.audioHeads, h.audioLayers,
             h.textContext, h.textState, h.textHeads, h.textLayers, h.melBins, h.weightType })
        out.int32(value);
    out.int32(h.melBins);
    out.int32(fftBins);
    for (const float value : filters)
        out.bytes(&value, 4);
    out.int32(regular);
    for (const QByteArray &token : tokens) {
        // Each token is preceded by its length, so it may hold any byte, zero included.
        out.int32(int32_t(token.size()));
        out.bytes(token.constData(), token.size());
    }

    qint64 doneBytes = 0;
    QByteArray slice;
    for (const Planned &tensor : checked.tensors) {
        // Every tensor brings its own header: number of dimensions, length of the name, type,
        // dimensions, name. The data follow directly.
        out.int32(int32_t(tensor.dims.size()));
        out.int32(int32_t(tensor.name.size()));
        out.int32(tensor.f32 ? 0 : 1);
        for (const int32_t dim : tensor.dims)
            out.int32(dim);
        out.bytes(tensor.name.constData(), tensor.name.size());
        const qint64 count = tensor.view.elementCount();
        const ElementKind kind = elementKind(tensor.view);
        const int width = tensor.f32 ? 4 : 2;
        // A tensor of 2500000 elements goes out in slices of 1048576, 1048576 and 402848.
        for (qint64 first = 0; first < count; first += sliceElements) {
            // Asked once per slice, so a stop takes effect within a large tensor too. The file is
            // then left unfinished.
            if (stop.stop_requested())
                throw CancellationError();
            const qint64 n = std::min(sliceElements, count - first);
            // Fitted to each slice, so that a shorter last one writes only its own bytes.
            slice.resize(n * width);
            char *to = slice.data();
            for (qint64 i = 0; i < n; ++i) {
                const float value = elementAt(tensor.view, kind, first + i);
                if (tensor.f32) {
                    std::memcpy(to + i * 4, &value, 4);
                } else {
                    const uint16_t half = compute::floatToHalf(value);
                    std::memcpy(to + i * 2, &half, 2);
                }
            }
            out.bytes(slice.constData(), slice.size());
        }
        // Only after the last slice, since the elements are read straight from these pages.
        releasePages(tensor.view);
        doneBytes += tensor.view.byteCount;
        // Reported once per tensor. The last call gives 1.0, as both sums add up the same sizes,
        // but it comes before the file is synced and closed.
        if (progress && totalBytes > 0)
            progress(double(doneBytes) / double(totalBytes));
    }
    out.finish();
}

} // namespace velmora::whisper::WhisperCheckpointConverter
