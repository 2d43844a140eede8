// The check a vector level passes on the processor before a process uses it: its products on a
// fixed small case against the scalar level's, each within its own bound. The case reaches every
// road through the products' tiles: the few streamed rows of a decoding step, row tiles and their
// tails, the blocked product's whole and partial strips, q8_0 rows and panels, affine codes, the
// 8-bit codes of activations and their products over whole and partial strips of weights, with the
// zero points' correction and without it.
#include "Platform/Compute/ComputeKernelsImpl.h"

#include "Platform/Compute/HalfFloat.h"

#include <QLoggingCategory>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace velmora::compute::kernels {

namespace {

Q_LOGGING_CATEGORY(lcKernels, "velmora.compute", QtInfoMsg)

// The same values in every process: a linear congruential sequence in [−1, 1).
class Values
{
public:
    explicit Values(uint32_t seed)
        : m_state(seed)
    { }
    float next()
    {
        m_state = m_state * 1664525u + 1013904223u;
        return float(int32_t(m_state) >> 8) * 0x1p-23f;
    }
    std::vector<float> take(size_t n)
    {
        std::vector<float> v(n);
        for (float &x : v)
            x = next();
        return v;
    }

private:
    uint32_t m_state;
};

__attribute__((format(printf, 1, 2))) std::string format(const char *pattern, ...)
{
    char text[320];
    va_list arguments;
    va_start(arguments, pattern);
    std::vsnprintf(text, sizeof text, pattern, arguments);
    va_end(arguments);
    return text;
}

// Written where no product may write: a kernel that writes past its outputs disagrees too.
constexpr float untouched = -7.0f;

// Two f32 sums of k products in different orders lie within k roundings of their exact sum each:
// the bound on the distance between them, from the sum of the products' magnitudes, which the
// product of the two rows' lengths bounds in turn.
double roundingBound(int terms, double magnitude)
{
    return double(terms + 2) * 0x1p-23 * magnitude;
}

// The length of each of `rows` rows of `count` values, value(row, index).
template<class Value> std::vector<double> lengths(int rows, int count, Value &&value)
{
    std::vector<double> out(static_cast<size_t>(rows));
    for (int r = 0; r < rows; ++r) {
        double sum = 0.0;
        for (int q = 0; q < count; ++q) {
            const double v = value(r, q);
            sum += v * v;
        }
        out[size_t(r)] = std::sqrt(sum);
    }
    return out;
}

// The first output of an m × n product (rows ldc apart) where the level's value is farther from
// the scalar one than bound(i, j), or where the level wrote into the padding after a row.
template<class Bound>
std::string compareFloats(const char *what, int m, int n, size_t ldc, const std::vector<float> &level,
    const std::vector<float> &scalar, Bound &&bound)
{
    for (int i = 0; i < m; ++i)
        for (size_t j = 0; j < ldc; ++j) {
            const size_t at = size_t(i) * ldc + j;
            if (j >= size_t(n)) {
                if (level[at] != untouched)
                    return format("%s: written past row %d", what, i);
                continue;
            }
            if (level[at] == scalar[at])
                continue;
            const double allowed = bound(i, int(j));
            if (!(std::abs(double(level[at]) - double(scalar[at])) <= allowed))
                return format("%s: row %d, column %zu is %.9g, the scalar level's %.9g (bound %.3g)", what, i, j,
                    double(level[at]), double(scalar[at]), allowed);
        }
    return {};
}

std::string compareExactly(
    const char *what, int m, int n, size_t ldc, const std::vector<float> &level, const std::vector<float> &scalar)
{
    return compareFloats(what, m, n, ldc, level, scalar, [](int, int) { return 0.0; });
}

// Weights of one storage holding the values of `values` (n rows of k) as nearly as it can: the
// products of both levels read the same stored bytes.
struct Weights
{
    std::vector<float> floats;
    std::vector<uint16_t> halves;
    std::vector<char> blocks;
    std::vector<uint16_t> scales, offsets;
    Rows rows;
};

void makeQ8(const std::vector<float> &values, int n, int k, std::vector<char> &blocks)
{
    blocks.resize(size_t(n) * size_t(k) / 32 * 34);
    for (size_t block = 0; block < blocks.size() / 34; ++block) {
        const float *x = values.data() + block * 32;
        float largest = 0.0f;
        for (int q = 0; q < 32; ++q)
            largest = std::max(largest, std::abs(x[q]));
        const uint16_t scale = floatToHalf(largest / 127.0f);
        const float step = halfToFloat(scale);
        std::memcpy(blocks.data() + block * 34, &scale, 2);
        for (int q = 0; q < 32; ++q)
            blocks[block * 34 + 2 + size_t(q)] = char(std::clamp(long(std::lrint(x[q] / step)), -127L, 127L));
    }
}

void makeWeights(Weights &w, Storage storage, int n, int k, Values &values, uint8_t bits)
{
    const std::vector<float> v = values.take(size_t(n) * size_t(k));
    switch (storage) {
    case Storage::F32:
        // Rows wider than their values, as a model's slices of a wider matrix are.
        w.floats.assign(size_t(n) * size_t(k + 3), 0.0f);
        for (int j = 0; j < n; ++j)
            std::copy_n(v.data() + size_t(j) * size_t(k), k, w.floats.data() + size_t(j) * size_t(k + 3));
        w.rows = { w.floats.data(), storage, size_t(k + 3) };
        return;
    case Storage::F16:
        w.halves.resize(v.size());
        for (size_t i = 0; i < v.size(); ++i)
            w.halves[i] = floatToHalf(v[i]);
        w.rows = { w.halves.data(), storage, size_t(k) };
        return;
    case Storage::Q8_0:
    case Storage::Q8_0Panels:
        makeQ8(v, n, k, w.blocks);
        if (storage == Storage::Q8_0Panels)
            q8RowsToPanels(w.blocks.data(), w.blocks.data(), size_t(n), size_t(k));
        w.rows = { w.blocks.data(), storage, size_t(k) };
        return;
    case Storage::Affine: {
        // Codes from the values' bits, groups of 32 columns with a scale and an offset each.
        constexpr int group = 32;
        w.blocks.assign(size_t(n) * size_t(k) * bits / 8, 0);
        for (size_t i = 0; i < w.blocks.size(); ++i)
            w.blocks[i] = char(std::bit_cast<uint32_t>(v[i % v.size()]) >> 7);
        w.scales.resize(size_t(n) * size_t(k / group));
        w.offsets.resize(w.scales.size());
        for (size_t g = 0; g < w.scales.size(); ++g) {
            w.scales[g] = floatToHalf((1.0f + v[g]) / float(1 << bits));
            w.offsets[g] = floatToHalf(-0.5f * (1.0f + v[g]));
        }
        w.rows = { w.blocks.data(), storage, size_t(k) };
        w.rows.scales = w.scales.data();
        w.rows.offsets = w.offsets.data();
        w.rows.bits = bits;
        w.rows.groupSize = group;
        return;
    }
    }
}

const char *storageName(Storage storage, uint8_t bits)
{
    switch (storage) {
    case Storage::F16:
        return "f16";
    case Storage::Q8_0:
        return "q8_0";
    case Storage::Q8_0Panels:
        return "q8_0 panels";
    case Storage::Affine:
        return bits == 4 ? "4-bit affine" : "8-bit affine";
    case Storage::F32:
        break;
    }
    return "f32";
}

// C = A · Bᵀ + bias through the products' own choice of road, B of each storage.
std::string checkFloatProducts(const Table &t, const Table &scalar)
{
    struct Case
    {
        int m, n, k;
        Storage storage;
        uint8_t bits;
        bool panels;
    };
    // A decoding step's streamed rows and four-row tiles with single rows after them, columns
    // past every tile's width and a tail of k; the blocked product's two-strip tiles, a partial
    // last strip and rows past its twelve-row tiles, from q8_0 rows, q8_0 panels, affine codes and
    // f32 rows.
    static constexpr Case cases[] = { { 3, 13, 37, Storage::F32, 0, false }, { 7, 13, 37, Storage::F16, 0, false },
        { 3, 13, 64, Storage::Q8_0, 0, false }, { 7, 13, 64, Storage::Q8_0, 0, false },
        { 17, 24, 32, Storage::Q8_0, 0, false }, { 17, 32, 32, Storage::Q8_0Panels, 0, false },
        { 17, 24, 21, Storage::F32, 0, true }, { 17, 24, 32, Storage::Affine, 4, false },
        { 3, 13, 64, Storage::Affine, 8, false } };
    Values values(7);
    for (const Case &s : cases) {
        Weights w;
        makeWeights(w, s.storage, s.n, s.k, values, s.bits);
        const size_t lda = size_t(s.k) + 1, ldc = size_t(s.n) + 2;
        const std::vector<float> a = values.take(size_t(s.m) * lda), bias = values.take(size_t(s.n));
        std::vector<float> level(size_t(s.m) * ldc, untouched), reference = level;
        gemmNTBlockOn(t, s.m, s.n, s.k, a.data(), lda, w.rows, bias.data(), level.data(), ldc, s.panels);
        gemmNTBlockOn(scalar, s.m, s.n, s.k, a.data(), lda, w.rows, bias.data(), reference.data(), ldc, s.panels);
        const std::string what = format("f32 products of %d × %d × %d by %s weights%s", s.m, s.n, s.k,
            storageName(s.storage, s.bits), s.panels ? " in panels" : "");
        const std::vector<double> aLengths
            = lengths(s.m, s.k, [&](int i, int q) { return a[size_t(i) * lda + size_t(q)]; });
        const std::vector<double> bLengths
            = lengths(s.n, s.k, [&](int j, int q) { return w.rows.at(size_t(j), size_t(q)); });
        std::string why = compareFloats(what.c_str(), s.m, s.n, ldc, level, reference, [&](int i, int j) {
            return roundingBound(s.k, aLengths[size_t(i)] * bLengths[size_t(j)] + std::abs(bias[size_t(j)]));
        });
        if (!why.empty())
            return why;
    }
    // C = A · B: four-row tiles, a single row, and columns past a vector's width.
    constexpr int m = 5, n = 37, k = 19;
    constexpr size_t ldb = n + 3, ldc = n + 2;
    const std::vector<float> a = values.take(size_t(m) * k), b = values.take(size_t(k) * ldb);
    std::vector<float> level(size_t(m) * ldc, untouched), reference = level;
    t.gemmNN(m, n, k, a.data(), k, b.data(), ldb, level.data(), ldc);
    scalar.gemmNN(m, n, k, a.data(), k, b.data(), ldb, reference.data(), ldc);
    const std::vector<double> aLengths = lengths(m, k, [&](int i, int q) { return a[size_t(i) * k + size_t(q)]; });
    const std::vector<double> bLengths = lengths(n, k, [&](int j, int q) { return b[size_t(q) * ldb + size_t(j)]; });
    return compareFloats("f32 products of 5 × 37 × 19 by rows of B", m, n, ldc, level, reference,
        [&](int i, int j) { return roundingBound(k, aLengths[size_t(i)] * bLengths[size_t(j)]); });
}

// Activations as 8-bit codes of 32-value blocks (the same bytes at every level), and their
// products with q8_0 rows, each block's integer sum exact.
std::string checkBlockCodes(const Table &t, const Table &scalar)
{
    constexpr int m = 5, n = 7, k = 96;
    constexpr size_t lda = k + 32, ldc = n + 2;
    Values values(11);
    std::vector<float> x = values.take(size_t(m) * lda);
    x[40] = 30.0f; // a lone outlier sets its block's scale
    std::vector<char> level(codeBytes(x.size()), 0), codes(level.size(), 1);
    t.quantizeCodes(x.data(), level.data(), x.size());
    scalar.quantizeCodes(x.data(), codes.data(), x.size());
    for (size_t at = 0; at < codes.size(); ++at)
        if (level[at] != codes[at])
            return format("8-bit codes of 32-value blocks: byte %zu is %d, the scalar level's %d", at, int(level[at]),
                int(codes[at]));
    Weights w;
    makeWeights(w, Storage::Q8_0, n, k, values, 0);
    const std::vector<float> bias = values.take(n);
    std::vector<float> out(size_t(m) * ldc, untouched), reference = out;
    t.gemmCodesNT(m, n, k, codes.data(), lda, w.rows, bias.data(), out.data(), ldc);
    scalar.gemmCodesNT(m, n, k, codes.data(), lda, w.rows, bias.data(), reference.data(), ldc);
    // Each code's value, its block's scale times the code.
    const std::vector<double> aLengths = lengths(m, k, [&](int i, int q) {
        const char *block = codes.data() + codeBytes(size_t(i) * lda) + size_t(q / 32) * codeBlockBytes;
        float scale;
        std::memcpy(&scale, block, 4);
        return scale * float(int8_t(block[4 + q % 32]));
    });
    const std::vector<double> bLengths = lengths(n, k, [&](int j, int q) { return w.rows.at(size_t(j), size_t(q)); });
    return compareFloats("products of 8-bit block codes by q8_0 weights", m, n, ldc, out, reference, [&](int i, int j) {
        return roundingBound(k, aLengths[size_t(i)] * bLengths[size_t(j)] + std::abs(bias[size_t(j)]));
    });
}

// Rows of activations as unsigned codes under a scale and a zero point (the same bytes at every
// level), and their products with 8-bit weights: the integer sums exact, and the finished values,
// once the zero points' correction, the scales and the bias are applied, the scalar level's bits.
std::string checkEightBitProducts(const Table &t, const Table &scalar)
{
    // Rows past every level's tiles (AMX's sixteen, VNNI's eight, AVX2's four), two whole strips
    // and a partial one, a depth that is no multiple of the tiles' and rows wider than it.
    constexpr int m = 17, n = 40, k = 60;
    constexpr size_t depth = int8Padded(k), lda = depth + 64, ldc = n + 3;
    Values values(13);
    // Made from f32 rows only: from f16 rows the conversion asks for the level in force.
    std::vector<float> weightValues = values.take(size_t(n) * k);
    // Weight row 0 every code at the limit, against activation row 2's codes all at the top: every
    // pair of products is 2 · 255 · 63, so a kernel that added two pairs in 16 bits would saturate.
    std::fill(weightValues.begin(), weightValues.begin() + k, 0.5f);
    const Int8Weights w = Int8Weights::quantize({ weightValues.data(), Storage::F32, size_t(k) }, n, k);
    std::vector<uint8_t> level(size_t(m) * lda, 0), codes(level.size(), 0);
    std::vector<float> scales(m), levelScales(m);
    std::vector<int32_t> zeros(m), levelZeros(m);
    for (int i = 0; i < m; ++i) {
        std::vector<float> x = values.take(k);
        if (i == 1)
            for (float &v : x)
                v = std::abs(v); // all positive: the zero point is 0
        if (i == 2)
            std::fill(x.begin(), x.end(), 1.5f); // every code the top one
        t.quantizeActivations(
            x.data(), k, level.data() + size_t(i) * lda, &levelScales[size_t(i)], &levelZeros[size_t(i)]);
        scalar.quantizeActivations(x.data(), k, codes.data() + size_t(i) * lda, &scales[size_t(i)], &zeros[size_t(i)]);
        for (size_t q = 0; q < depth; ++q)
            if (level[size_t(i) * lda + q] != codes[size_t(i) * lda + q])
                return format("8-bit codes of activation rows: row %d, column %zu is %d, the scalar level's %d", i, q,
                    int(level[size_t(i) * lda + q]), int(codes[size_t(i) * lda + q]));
        if (levelScales[size_t(i)] != scales[size_t(i)] || levelZeros[size_t(i)] != zeros[size_t(i)])
            return format("8-bit codes of activation rows: row %d's scale and zero point are %.9g and %d, the scalar "
                          "level's %.9g and %d",
                i, double(levelScales[size_t(i)]), int(levelZeros[size_t(i)]), double(scales[size_t(i)]),
                int(zeros[size_t(i)]));
    }
    const std::vector<float> bias = values.take(n);
    std::vector<int32_t> sums(size_t(m) * ldc, -7), referenceSums = sums;
    t.int8NT({ m, n, codes.data(), lda, nullptr, nullptr, w.view(), nullptr, nullptr, ldc, sums.data() });
    scalar.int8NT({ m, n, codes.data(), lda, nullptr, nullptr, w.view(), nullptr, nullptr, ldc, referenceSums.data() });
    for (int i = 0; i < m; ++i)
        for (size_t j = 0; j < ldc; ++j) {
            const size_t at = size_t(i) * ldc + j;
            if (sums[at] != referenceSums[at])
                return format("8-bit integer sums before the zero points' correction: row %d, column %zu is %" PRId32
                              ", the scalar level's %" PRId32,
                    i, j, sums[at], referenceSums[at]);
        }
    // The scalar level's finished values, as its kernel makes them from the sums.
    std::vector<float> reference(size_t(m) * ldc, untouched);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j)
            reference[size_t(i) * ldc + size_t(j)] = int8Output(referenceSums[size_t(i) * ldc + size_t(j)],
                zeros[size_t(i)], w.sums[size_t(j)], scales[size_t(i)], w.scales[size_t(j)], bias[size_t(j)]);
    std::vector<float> out(reference.size(), untouched);
    t.int8NT({ m, n, codes.data(), lda, scales.data(), zeros.data(), w.view(), bias.data(), out.data(), ldc, nullptr });
    std::string why = compareExactly("8-bit products with the zero points' correction", m, n, ldc, out, reference);
    if (!why.empty())
        return why;
    // From the second strip on, as a product's column blocks take the weights: one whole strip
    // and the partial one.
    std::vector<float> part(reference.size(), untouched), partReference(reference.size(), untouched);
    t.int8NT({ m, n - int8StripRows, codes.data(), lda, scales.data(), zeros.data(), w.view().from(int8StripRows),
        bias.data() + int8StripRows, part.data(), ldc, nullptr });
    for (int i = 0; i < m; ++i)
        std::copy(reference.begin() + ptrdiff_t(size_t(i) * ldc + int8StripRows),
            reference.begin() + ptrdiff_t(size_t(i) * ldc + n), partReference.begin() + ptrdiff_t(size_t(i) * ldc));
    return compareExactly(
        "8-bit products from the second strip of weights", m, n - int8StripRows, ldc, part, partReference);
}

} // namespace

std::string levelDisagreement(const Table &t)
{
    const Table &scalar = scalarTable();
    for (auto check : { checkFloatProducts, checkBlockCodes, checkEightBitProducts })
        if (std::string why = check(t, scalar); !why.empty())
            return why;
    return {};
}

Level checkedLevel(Level wanted, const std::function<const Table &(Level)> &tables, Verdicts *verdicts)
{
    std::vector<std::pair<Level, std::string>> turnedDown;
    Level used = Level::Scalar;
    for (Level level = wanted; level > Level::Scalar; level = Level(int(level) - 1)) {
        Verdict *verdict = verdicts ? &(*verdicts)[size_t(level)] : nullptr;
        if (verdict && *verdict == Verdict::Disagreed)
            continue;
        if (verdict && *verdict == Verdict::Agreed) {
            used = level;
            break;
        }
        std::string why = levelDisagreement(tables(level));
        if (verdict)
            *verdict = why.empty() ? Verdict::Agreed : Verdict::Disagreed;
        if (why.empty()) {
            used = level;
            break;
        }
        turnedDown.emplace_back(level, std::move(why));
    }
    for (const auto &[level, why] : turnedDown)
        qCWarning(lcKernels,
            "the %s kernels are not used on this processor, their products disagree with the scalar "
            "level's: %s; %s is used",
            levelName(level), why.c_str(), levelName(used));
    return used;
}

} // namespace velmora::compute::kernels
