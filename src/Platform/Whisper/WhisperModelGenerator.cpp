/*
 * Builds synthetic ggml Whisper models with random weights, laid out so that WhisperModelFile can
 * parse them. A shape supplies the hyperparameters and the number of regular tokens, and
 * generate() appends magic, header, mel filters, vocabulary and tensors to one byte array in the
 * order parse() reads them. Tensor names and dims come from WhisperModelFile::expectedTensors(),
 * which keeps writer and reader in step. One random stream, started from the seed, feeds first the
 * vocabulary and then the weights, so an added or dropped draw changes everything after it.
 */
#include "Platform/Whisper/WhisperModelGenerator.h"

#include <QFile>
#include <QSaveFile>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace Qt::StringLiterals;

namespace velmora::whisper {

namespace {

// A small generator whose entire state is one 64-bit counter, so equal seeds give equal sequences.
// Every call advances the counter by a fixed odd step and scrambles a copy of it; a seed of zero
// works like any other.
class Random
{
public:
    explicit Random(uint64_t seed)
        : m_state(seed)
    { }
    uint64_t next()
    {
        uint64_t z = (m_state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // Uniform in [-1, 1).
    float symmetric() { return float(double(next() >> 11) * 0x1.0p-53 * 2.0 - 1.0); }
    // n must not be zero. The result lies in 0 to n - 1.
    size_t below(size_t n) { return size_t(next() % n); }

private:
    uint64_t m_state;
};

// Writes the four bytes in host order, matching how the reader's Cursor copies them back.
void putInt(QByteArray &out, int32_t value)
{
    char bytes[4];
    std::memcpy(bytes, &value, 4);
    out.append(bytes, 4);
}

void putFloats(QByteArray &out, const std::vector<float> &values)
{
    out.append(reinterpret_cast<const char *>(values.data()), qsizetype(values.size() * sizeof(float)));
}

} // namespace

// A small shape with 2 layers on each side. The vocabulary size is the 400 regular tokens plus
// 1608 further ids, 2008 in all, above the reader's minimum of 1600. The hyper values follow the
// field order of WhisperHyperparameters, and generate() writes its matrixType argument in place of
// the last one.
WhisperModelShape WhisperModelShape::micro()
{
    WhisperModelShape s;
    s.regularTokens = 400;
    s.hyper = { 400 + 2 + 99 + 6 + 1501, 1500, 64, 4, 2, 448, 64, 4, 2, 80, 1 };
    return s;
}

WhisperModelShape WhisperModelShape::tiny()
{
    WhisperModelShape s;
    s.regularTokens = 50257;
    // 51865 - 50257 leaves the same 1608 ids beyond the regular tokens as in micro().
    s.hyper = { 51865, 1500, 384, 6, 4, 448, 384, 6, 4, 80, 1 };
    return s;
}

WhisperModelShape WhisperModelShape::base()
{
    WhisperModelShape s;
    s.regularTokens = 50257;
    s.hyper = { 51865, 1500, 512, 8, 6, 448, 512, 8, 6, 80, 1 };
    return s;
}

// Returns one row of fftBins weights per mel band, each a triangle over frequency. Band edges are
// evenly spaced on the mel scale and converted back to hertz.
std::vector<float> WhisperModelGenerator::melFilterBank(int melBins)
{
    const int bins = WhisperModelFile::fftBins;
    auto hzToMel = [](double hz) {
        const double linear = 3.0 * hz / 200.0;
        if (hz < 1000.0)
            return linear;
        // The scale is linear up to 1000 Hz and logarithmic above. Both pieces give 15 at 1000 Hz,
        // and melToHz switches at that same value, so the two functions are inverses.
        return 15.0 + std::log(hz / 1000.0) / (std::log(6.4) / 27.0);
    };
    auto melToHz = [](double mel) {
        if (mel < 15.0)
            return 200.0 * mel / 3.0;
        return 1000.0 * std::exp((std::log(6.4) / 27.0) * (mel - 15.0));
    };
    const double top = hzToMel(8000.0);
    // Band m uses points m, m + 1 and m + 2 as low edge, peak and high edge, so neighbouring bands
    // overlap and two extra points are needed.
    std::vector<double> points(size_t(melBins) + 2);
    for (size_t i = 0; i < points.size(); ++i)
        points[i] = melToHz(top * double(i) / double(melBins + 1));
    std::vector<float> bank(size_t(melBins) * bins, 0.0f);
    for (int m = 0; m < melBins; ++m) {
        const double low = points[size_t(m)], centre = points[size_t(m) + 1], high = points[size_t(m) + 2];
        // A triangle of this height has area 1 over its width in hertz, so wide high bands don't
        // outweigh narrow low ones.
        const double norm = 2.0 / (high - low);
        for (int b = 0; b < bins; ++b) {
            // Bins are 8000 / 200 = 40 Hz apart. With 80 bands the first triangle runs from 0 to
            // about 74.5 Hz and peaks near 37.2, so only bin 1 falls inside it, with a weight of
            // about 0.0249.
            const double hz = 8000.0 * b / (bins - 1);
            const double rising = (hz - low) / (centre - low);
            const double falling = (high - hz) / (high - centre);
            // The lower of the two slopes forms the triangle, and the outer max cuts it to zero
            // outside the band.
            const double w = std::max(0.0, std::min(rising, falling));
            bank[size_t(m) * bins + size_t(b)] = float(w * norm);
        }
    }
    return bank;
}

QByteArray WhisperModelGenerator::generate(const WhisperModelShape &shape, uint64_t seed, WhisperTensorType matrixType)
{
    const WhisperHyperparameters &h = shape.hyper;
    Random random(seed);
    QByteArray out;
    putInt(out, int32_t(WhisperModelFile::magic));
    for (int32_t v : { h.vocabularySize, h.audioContext, h.audioState, h.audioHeads, h.audioLayers, h.textContext,
             h.textState, h.textHeads, h.textLayers, h.melBins, int32_t(matrixType) })
        putInt(out, v);

    putInt(out, h.melBins);
    putInt(out, WhisperModelFile::fftBins);
    putFloats(out, melFilterBank(h.melBins));

    // Bytes first, then merges of earlier printable tokens, like a byte-level BPE vocabulary.
    QList<QByteArray> vocabulary;
    QSet<QByteArray> known;
    for (int b = 0; b < 256; ++b) {
        vocabulary.append(QByteArray(1, char(b)));
        known.insert(vocabulary.back());
    }
    QList<QByteArray> pieces;
    for (char c = 'a'; c <= 'z'; ++c)
        pieces.append(QByteArray(1, c));
    pieces.append(" "_ba);
    // Accepted merges join pieces, so tokens grow from pairs up to 10 bytes. Repeats and longer
    // results are drawn again. The 256 single bytes are present even if regularTokens is smaller.
    while (vocabulary.size() < shape.regularTokens) {
        QByteArray merged = pieces[qsizetype(random.below(size_t(pieces.size())))]
            + pieces[qsizetype(random.below(size_t(pieces.size())))];
        if (merged.size() > 10 || known.contains(merged))
            continue;
        known.insert(merged);
        vocabulary.append(merged);
        pieces.append(merged);
    }
    putInt(out, int32_t(vocabulary.size()));
    for (const QByteArray &token : vocabulary) {
        putInt(out, int32_t(token.size()));
        out.append(token);
    }

    for (const auto &[name, dims] : WhisperModelFile::expectedTensors(h)) {
        const bool matrix = dims.size() > 1;
        int64_t count = 1;
        for (const int64_t d : dims)
            count *= d;
        std::vector<float> values(static_cast<size_t>(count));
        if (name == "encoder.positional_embedding") {
            // The sinusoids of the published encoder: sines then cosines of log-spaced rates.
            const int64_t width = dims[0], half = width / 2;
            // The rates fall from 1 to 1/10000 over half the width. Position 0 therefore holds
            // zeros in its sine half and ones in its cosine half.
            const double increment = std::log(10000.0) / double(half - 1);
            for (int64_t t = 0; t < dims[1]; ++t) {
                for (int64_t i = 0; i < half; ++i) {
                    const double angle = double(t) * std::exp(-increment * double(i));
                    values[size_t(t * width + i)] = float(std::sin(angle));
                    values[size_t(t * width + half + i)] = float(std::cos(angle));
                }
            }
        } else if (name.endsWith("ln.weight") || name.endsWith("ln_post.weight")) {
            for (float &v : values)
                v = 1.0f + 0.1f * random.symmetric();
        } else if (matrix) {
            const bool embedding = name.contains("embedding");
            // Dividing count by the last dimension gives the inputs per output, and a uniform
            // range of ±sqrt(3 / inputs) has variance 1 / inputs. Dims { 3, 64, 64 } have 192
            // inputs and a scale of 0.125.
            const float scale = embedding ? 0.5f : std::sqrt(3.0f / float(count / dims.back()));
            for (float &v : values)
                v = scale * random.symmetric();
        } else {
            for (float &v : values)
                v = 0.05f * random.symmetric();
        }

        // Positional embeddings stay F32 whatever matrixType is, as do all one-dimensional
        // tensors.
        const bool storeMatrix
            = matrix && name != "encoder.positional_embedding" && name != "decoder.positional_embedding";
        WhisperTensorType type = storeMatrix ? matrixType : WhisperTensorType::F32;
        // q8_0 blocks run along rows of 32 values; the convolutions' rows of 3 stay f16.
        if (type == WhisperTensorType::Q8_0 && dims[0] % 32 != 0)
            type = WhisperTensorType::F16;
        // The header order is rank, name length, type, dims, name, with the data directly after
        // and no padding.
        putInt(out, int32_t(dims.size()));
        putInt(out, int32_t(name.size()));
        putInt(out, int32_t(type));
        for (const int64_t d : dims)
            putInt(out, int32_t(d));
        out.append(name);
        if (type == WhisperTensorType::Q8_0) {
            QByteArray packed(qsizetype(values.size() / 32 * 34), Qt::Uninitialized);
            for (size_t block = 0; block < values.size() / 32; ++block) {
                float top = 0.0f;
                for (size_t i = 0; i < 32; ++i)
                    top = std::max(top, std::abs(values[block * 32 + i]));
                // The scale maps the block's largest magnitude to 127. It is rounded to half
                // precision first and widened again, so the values are divided by the very number
                // toFloats() will multiply by.
                const uint16_t half = compute::floatToHalf(top / 127.0f);
                const float scale = compute::halfToFloat(half);
                // Inside this loop `out` is the write position in the packed block and hides the
                // model buffer of the same name.
                char *out = packed.data() + block * 34;
                std::memcpy(out, &half, 2);
                // Rounding the scale down can push the largest value past 127, hence the clamp. An
                // all-zero block has no positive scale and stores zeros, which avoids dividing by
                // zero.
                for (size_t i = 0; i < 32; ++i)
                    out[2 + i] = char(
                        scale > 0.0f ? std::clamp(int(std::lround(values[block * 32 + i] / scale)), -127, 127) : 0);
            }
            out.append(packed);
        } else if (type == WhisperTensorType::F16) {
            QByteArray packed(qsizetype(values.size() * 2), Qt::Uninitialized);
            for (size_t i = 0; i < values.size(); ++i) {
                const uint16_t half = compute::floatToHalf(values[i]);
                std::memcpy(packed.data() + 2 * i, &half, 2);
            }
            out.append(packed);
        } else {
            putFloats(out, values);
        }
    }
    return out;
}

void WhisperModelGenerator::write(
    const QString &path, const WhisperModelShape &shape, uint64_t seed, WhisperTensorType matrixType)
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failure
    // leaves an existing model untouched. Errors during write() also make commit() fail, which is
    // why its result alone is tested.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw Error(u"Can't write the model file: %1"_s.arg(file.errorString()));
    file.write(generate(shape, seed, matrixType));
    if (!file.commit())
        throw Error(u"Can't write the model file: %1"_s.arg(file.errorString()));
}

} // namespace velmora::whisper
