#pragma once

#include "Platform/Compute/ComputeKernels.h"
#include "Platform/Whisper/WhisperModelFile.h"

#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace velmora::compute {
class ComputeThreadPool;
}

namespace velmora::whisper {

// Pages of anonymous memory, given back to the system as soon as they are released: the
// allocator would keep freed blocks resident, and peak memory is what a model costs.
void *whisperMapPages(size_t bytes);
void whisperUnmapPages(void *data, size_t bytes);

// Elements left uninitialised (fresh pages, touched only as they are written) and kept on
// shrinking: caches are rewritten before they are read.
template<class T> class WhisperBufferOf final
{
public:
    WhisperBufferOf() = default;
    WhisperBufferOf(WhisperBufferOf &&other) noexcept
        : m_data(std::exchange(other.m_data, nullptr))
        , m_size(std::exchange(other.m_size, 0))
        , m_capacity(std::exchange(other.m_capacity, 0))
    { }
    WhisperBufferOf &operator=(WhisperBufferOf &&other) noexcept
    {
        if (this != &other) {
            release();
            m_data = std::exchange(other.m_data, nullptr);
            m_size = std::exchange(other.m_size, 0);
            m_capacity = std::exchange(other.m_capacity, 0);
        }
        return *this;
    }
    ~WhisperBufferOf() { release(); }

    void resize(size_t size)
    {
        if (size > m_capacity) {
            release();
            m_data = static_cast<T *>(whisperMapPages(size * sizeof(T)));
            m_capacity = size;
        }
        m_size = size;
    }
    void release()
    {
        if (m_data)
            whisperUnmapPages(m_data, m_capacity * sizeof(T));
        m_data = nullptr;
        m_size = m_capacity = 0;
    }
    T *data() { return m_data; }
    const T *data() const { return m_data; }
    size_t size() const { return m_size; }

private:
    T *m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

using WhisperBuffer = WhisperBufferOf<float>;
// f16 bit patterns.
using WhisperHalfBuffer = WhisperBufferOf<uint16_t>;

// Which of the network's products take their inputs as 8-bit codes against 8-bit weights
// (kernels::Int8Weights, one scale per output row) instead of f32 inputs against the stored rows.
struct WhisperEightBit
{
    // The decoder's per-token products: its layers' matrices and the output through the token
    // embedding.
    bool decoder = false;
    // The products of a window: the encoder's convolutions and layers, and the projections of its
    // output into the decoder's keys and values of the audio.
    bool encoder = false;
};

// The published Whisper network over the weights of a mapped model file: the audio encoder
// (two convolutions with GELU, positions, pre-norm attention blocks) and the text decoder
// (token and position embeddings, causal self-attention with a key/value cache, attention over
// the audio, and the output through the token embedding).
class WhisperModel final
{
public:
    // Keys and values of one encoded window for every decoder layer; shared by all lanes. In
    // f16, like the weights: every decoded token reads all of it, so half the bytes is about
    // half the time of attention over the audio, and half the memory. Laid out in the order a
    // token reads them, a head and a block of audioBlock positions at a time, each such piece
    // one run of memory.
    static constexpr int audioBlock = 192;
    struct AudioCache
    {
        int length = 0;
        // [layer][head][position][channel of the head]: a key per row, as the scores take them.
        WhisperHalfBuffer keys;
        // [layer][head][block of positions][channel of the head][position in the block]:
        // transposed, a channel of a block per row, as the weighted sums take them.
        WhisperHalfBuffer values;
    };
    // What an encoder run leaves for a later window that opens on the same audio at the same
    // positions: each layer's keys (a channel per row, a window's positions apart) and values, and
    // the encoder's output. That window encodes only the positions after those it shares, whose
    // rows attend to the kept ones: the kept rows themselves are not heard again with what comes
    // after them. Sized to the last run's window, not a full one: a fitted window is most often
    // far shorter, and the memory stays for the decoder's life.
    struct EncoderMemory
    {
        int positions = 0;
        WhisperBuffer keys; // [layer][width][positions]
        WhisperBuffer values; // [layer][positions][width]
        std::vector<float> states; // [positions][width]
    };
    // One decoding lane's self-attention keys and values.
    struct TextCache
    {
        int length = 0;
        WhisperBuffer keys; // [layer][textContext][width]
        WhisperBuffer values; // [layer][textContext][width]
    };
    struct Lane
    {
        TextCache *cache = nullptr;
        std::span<const int> tokens;
    };

    // Throws WhisperLoadError when a weight can't be used. The 8-bit weights `eightBit` asks for
    // are made here over `pool` (null: the calling thread), and the stored rows they were made
    // from handed back to the kernel and no longer read (the token embedding's but for the rows of
    // the tokens fed), so the weights are held once.
    explicit WhisperModel(std::shared_ptr<const WhisperModelFile> file, WhisperEightBit eightBit = {},
        compute::ComputeThreadPool *pool = nullptr);
    ~WhisperModel();

    WhisperEightBit eightBit() const { return m_eightBit; }

    const WhisperHyperparameters &hyperparameters() const { return m_file->hyperparameters(); }
    const WhisperModelFile &file() const { return *m_file; }
    // Mel frames the encoder reads: two per audio position.
    int inputFrames() const { return 2 * hyperparameters().audioContext; }

    // mel: melBins × inputFrames(). Returns audioContext × audioState.
    std::vector<float> encode(const float *mel, compute::ComputeThreadPool *pool) const;
    void encode(const float *mel, std::vector<float> &features, compute::ComputeThreadPool *pool) const;
    // A shorter window: mel is melBins × frames (even, at most inputFrames()), and the features
    // are frames / 2 positions, with the first rows of the positional embedding.
    void encode(const float *mel, int frames, std::vector<float> &features, compute::ComputeThreadPool *pool) const;
    // The same, keeping the run's keys, values and output in `memory`, with the first `kept`
    // positions taken from it as an earlier run left them (at most the positions it holds).
    void encode(const float *mel, int frames, std::vector<float> &features, compute::ComputeThreadPool *pool,
        EncoderMemory &memory, int kept) const;
    AudioCache audioCache(const std::vector<float> &features, compute::ComputeThreadPool *pool) const;
    // Refills a cache, reusing its memory.
    void fillAudioCache(const std::vector<float> &features, AudioCache &cache, compute::ComputeThreadPool *pool) const;
    // The same with the rows of the first `kept` positions copied from `earlier`, a cache of
    // features that open alike.
    void fillAudioCache(const std::vector<float> &features, AudioCache &cache, compute::ComputeThreadPool *pool,
        const AudioCache &earlier, int kept) const;
    TextCache newTextCache() const;
    // How the kernel answered the request for huge pages: the mapping's whole 2 MiB pieces asked
    // for, those it moved, and those it had no memory for at that moment.
    struct HugePages
    {
        size_t asked = 0;
        size_t moved = 0;
        size_t lackingMemory = 0;
    };
    // Asks for the mapped file in huge pages (on the f32 road), then reads a byte of every page of
    // the weights that runs read from the mapping, spread over the pool, so the first window does
    // not wait for the mapping's page faults.
    HugePages touchWeights(compute::ComputeThreadPool *pool) const;

    // Feeds each lane's tokens after what its cache holds and appends them to it. logitRows
    // index the concatenated tokens of all lanes; their logits (vocabularySize each) go to
    // `logits` in that order. Throws WhisperRuntimeError when a lane would pass the text context.
    void decode(std::span<const Lane> lanes, const AudioCache &audio, std::span<const int> logitRows, float *logits,
        compute::ComputeThreadPool *pool) const;

private:
    struct Linear
    {
        compute::kernels::Rows weight;
        int out = 0;
        int in = 0;
        std::vector<float> bias;
        // The 8-bit rows, which its products take instead of `weight`.
        std::shared_ptr<const compute::kernels::Int8Weights> eightBit;
    };
    struct Norm
    {
        std::vector<float> weight, bias;
    };
    struct Attention
    {
        Linear query, key, value, out;
    };
    struct Block
    {
        Norm attentionNorm;
        Attention attention;
        Norm crossNorm;
        Attention cross;
        Norm mlpNorm;
        Linear fc1, fc2;
    };

    Linear linear(const QByteArray &name, bool bias = true) const;
    Norm norm(const QByteArray &name) const;
    Block block(const QByteArray &prefix, bool cross) const;
    void apply(const Linear &l, const float *x, int rows, float *y, compute::ComputeThreadPool *pool) const;
    // A decoding step's few rows through several products at once, in one run of the pool: the
    // products' column blocks are its tasks, so the threads meet once for all of them.
    struct Product
    {
        const Linear *linear = nullptr;
        const float *x = nullptr;
        float *y = nullptr;
        bool gelu = false; // GELU on the outputs, in the task that made them
    };
    void applyProducts(std::span<const Product> products, int rows, compute::ComputeThreadPool *pool) const;
    // The same on the calling thread, for a block of rows of a task.
    void applyRows(const Linear &l, const float *x, int rows, float *y) const;
    void layerNormRows(const Norm &n, const float *x, float *y, int rows, int width) const;
    void encodeFrom(const float *mel, int frames, std::vector<float> &x, compute::ComputeThreadPool *pool,
        EncoderMemory *memory, int from) const;
    // The matrices `eightBit` names as 8-bit rows, their stored rows handed back to the kernel.
    void useEightBit(WhisperEightBit eightBit, compute::ComputeThreadPool *pool);

    std::shared_ptr<const WhisperModelFile> m_file;
    Linear m_conv1, m_conv2;
    compute::kernels::Rows m_audioPositions;
    std::vector<Block> m_encoder;
    Norm m_encoderNorm;
    compute::kernels::Rows m_tokenEmbedding;
    compute::kernels::Rows m_textPositions;
    std::vector<Block> m_decoder;
    Norm m_decoderNorm;
    WhisperEightBit m_eightBit;
    // The output through the token embedding, on the 8-bit decoder.
    Linear m_logits;
    // Tensors no product reads from the mapping, which the prewarm leaves alone.
    std::vector<const std::byte *> m_released;
};

} // namespace velmora::whisper
