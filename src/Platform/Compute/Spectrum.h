#pragma once

#include <vector>

// Pieces of a log-mel front end that run on several frames at once, one per lane of a GCC vector
// type: the Whisper runtime's in double lanes, the Granite engine's in float lanes. Inlined into
// each caller's instruction-set variants.
namespace velmora::compute::spectrum {

#define VELMORA_SPECTRUM_INLINE [[gnu::always_inline]] inline

// The power spectrum of a real n-point frame from the n/2-point complex transform Z of its even
// samples (real parts) and odd samples (imaginary parts). E and O, the spectra of the even and
// odd samples, are both Hermitian, so E[k] = (Z[k] + conj Z[half−k]) / 2,
// O[k] = (Z[k] − conj Z[half−k]) / 2i and X[k] = E[k] + W_nᵏ·O[k], with `splitRe`, `splitIm`
// holding W_nᵏ = exp(−2πi·k/n) for k ≤ half. Writes half + 1 powers.
template<class Lanes, class Scalar>
VELMORA_SPECTRUM_INLINE void splitPower(
    const Lanes *re, const Lanes *im, const Scalar *splitRe, const Scalar *splitIm, int half, Lanes *power)
{
    const Lanes dc = re[0] + im[0], nyquist = re[0] - im[0];
    power[0] = dc * dc;
    power[half] = nyquist * nyquist;
    for (int k = 1; k < half; ++k) {
        const Lanes ar = re[k], ai = im[k], cr = re[half - k], ci = im[half - k];
        const Lanes er = Scalar(0.5) * (ar + cr), ei = Scalar(0.5) * (ai - ci);
        const Lanes or_ = Scalar(0.5) * (ai + ci), oi = Scalar(0.5) * (cr - ar);
        const Scalar wr = splitRe[k], wi = splitIm[k];
        const Lanes xr = er + wr * or_ - wi * oi;
        const Lanes xi = ei + wr * oi + wi * or_;
        power[k] = xr * xr + xi * xi;
    }
}

// Mel filters without their zeros: each band's weights from its first non-zero bin to its last.
// The sum over them equals the dense one, whose other terms add exact zeros.
template<class Weight> struct SparseMelFilters
{
    std::vector<int> first; // per band
    std::vector<int> offset; // per band and one past, into weights
    std::vector<Weight> weights;

    SparseMelFilters() = default;
    // `filters` is bands × bins, row-major.
    SparseMelFilters(const float *filters, int bands, int bins)
    {
        first.reserve(size_t(bands));
        offset.reserve(size_t(bands) + 1);
        for (int band = 0; band < bands; ++band) {
            const float *row = filters + size_t(band) * size_t(bins);
            int lo = 0, hi = bins;
            while (lo < bins && row[lo] == 0.0f)
                ++lo;
            while (hi > lo && row[hi - 1] == 0.0f)
                --hi;
            first.push_back(lo);
            offset.push_back(int(weights.size()));
            for (int b = lo; b < hi; ++b)
                weights.push_back(Weight(row[b]));
        }
        offset.push_back(int(weights.size()));
    }

    int bands() const { return int(first.size()); }

    // Band `band`'s filtered power of every lane into `total`, floored at 1e-10 as std::max has
    // it: NaN stays NaN. (Written through a reference: a vector returned by value would change
    // the calling convention of the callers built without AVX.)
    template<class Lanes> VELMORA_SPECTRUM_INLINE void sum(const Lanes *power, int band, Lanes &total) const
    {
        const Weight *w = weights.data() + offset[size_t(band)];
        const Lanes *p = power + first[size_t(band)];
        const int count = offset[size_t(band) + 1] - offset[size_t(band)];
        total = Lanes {};
        for (int b = 0; b < count; ++b)
            total += w[b] * p[b];
        using Bits = decltype(total < total);
        const Bits small = total < Weight(1e-10);
        total = __builtin_bit_cast(Lanes,
            (__builtin_bit_cast(Bits, Lanes {} + Weight(1e-10)) & small) | (__builtin_bit_cast(Bits, total) & ~small));
    }
};

#undef VELMORA_SPECTRUM_INLINE

} // namespace velmora::compute::spectrum
