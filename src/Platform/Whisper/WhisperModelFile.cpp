/*
 * Turns a ggml Whisper model, mapped from disk or held in memory, into checked hyperparameters,
 * mel filters, a vocabulary and tensor views. Both factories set the map pointer and size and then
 * run parse(), which walks the bytes once, front to back, through a Cursor that throws when a
 * field would pass the end. The header values decide which tensors expectedTensors() lists, and
 * parse() accepts the model only if each of them appears exactly once in the listed shape. Tensor
 * data pointers lead into the mapping or image, so they are valid only while the owning model
 * object lives.
 */
#include "Platform/Whisper/WhisperModelFile.h"

#include <QHash>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

using namespace Qt::StringLiterals;

namespace velmora::whisper {

// F32 is copied as is, F16 is widened value by value, and Q8_0 is expanded block by block. The
// source is read with memcpy because tensor data follows a name of arbitrary length, so it may sit
// at an address that isn't aligned for its type.
std::vector<float> WhisperTensor::toFloats() const
{
    const auto count = size_t(elementCount());
    std::vector<float> out(count);
    switch (type) {
    case WhisperTensorType::F32:
        std::memcpy(out.data(), data, count * sizeof(float));
        break;
    case WhisperTensorType::F16:
        for (size_t i = 0; i < count; ++i) {
            uint16_t h;
            std::memcpy(&h, data + 2 * i, 2);
            out[i] = compute::halfToFloat(h);
        }
        break;
    case WhisperTensorType::Q8_0:
        // A block is 34 bytes: a half-float scale, then the 32 signed bytes it multiplies. With a
        // scale of 0.5, a stored byte of 0xFE is -2 and yields -1.0. For a parsed tensor the count
        // divides evenly, because parse() rejects Q8_0 rows whose length isn't a multiple of 32.
        for (size_t block = 0; block < count / 32; ++block) {
            const std::byte *b = data + block * 34;
            uint16_t h;
            std::memcpy(&h, b, 2);
            const float scale = compute::halfToFloat(h);
            for (int i = 0; i < 32; ++i)
                out[block * 32 + size_t(i)] = scale * float(std::to_integer<int8_t>(b[2 + i]));
        }
        break;
    }
    return out;
}

namespace {

// Reads little-endian fields from the mapping, refusing to step past its end.
class Cursor
{
public:
    Cursor(const uchar *data, qint64 size)
        : m_data(data)
        , m_size(size)
    { }

    qint64 remaining() const { return m_size - m_offset; }
    qint64 offset() const { return m_offset; }

    // The check comes before the copy and the step, so a failure reports the offset at which the
    // field begins. `what` only names the part being read for that message.
    int32_t int32(const char *what)
    {
        need(4, what);
        int32_t value;
        std::memcpy(&value, m_data + m_offset, 4);
        m_offset += 4;
        return value;
    }
    // Returns a pointer into the underlying bytes without copying them, with no promise about
    // alignment. A count of zero is valid and moves nothing.
    const uchar *bytes(qint64 count, const char *what)
    {
        need(count, what);
        const uchar *at = m_data + m_offset;
        m_offset += count;
        return at;
    }

private:
    // Compares with what is left instead of adding count to the offset, so a huge count can't
    // overflow the sum. This keeps m_offset between 0 and m_size.
    void need(qint64 count, const char *what) const
    {
        if (count < 0 || count > remaining())
            throw WhisperLoadError(WhisperLoadError::Fault::truncated,
                u"Whisper model file is truncated in %1 at byte %2"_s.arg(QLatin1StringView(what)).arg(m_offset));
    }

    const uchar *m_data;
    qint64 m_size;
    qint64 m_offset = 0;
};

// Both bounds are inclusive. The constructor used here names no fault, so the error keeps the
// default, malformed.
void requireRange(int32_t value, int32_t low, int32_t high, const char *name)
{
    if (value < low || value > high)
        throw WhisperLoadError(u"Whisper model hyperparameter %1 is %2, outside %3…%4"_s.arg(QLatin1StringView(name))
                                   .arg(value)
                                   .arg(low)
                                   .arg(high));
}

QString dimsText(const std::vector<int64_t> &dims)
{
    QStringList parts;
    for (const int64_t d : dims)
        parts.append(QString::number(d));
    return u"["_s + parts.join(u", "_s) + u"]"_s;
}

} // namespace

// The generator writes tensors in this order and parse() looks them up by name, so a change here
// alters what is written and what is accepted together. There are 11 tensors outside the blocks,
// 15 per encoder block and 24 per decoder block: 4 layers of each give 11 + 60 + 96 = 167.
std::vector<std::pair<QByteArray, std::vector<int64_t>>> WhisperModelFile::expectedTensors(
    const WhisperHyperparameters &h)
{
    std::vector<std::pair<QByteArray, std::vector<int64_t>>> out;
    const int64_t as = h.audioState, ts = h.textState;
    auto add = [&](QByteArray name, std::vector<int64_t> dims) { out.emplace_back(std::move(name), std::move(dims)); };
    add("encoder.positional_embedding", { as, h.audioContext });
    // Convolution weights are kernel width, input channels, output channels, since dims run
    // innermost first.
    add("encoder.conv1.weight", { 3, h.melBins, as });
    add("encoder.conv1.bias", { as });
    add("encoder.conv2.weight", { 3, as, as });
    add("encoder.conv2.bias", { as });
    // Adds one transformer layer. Cross-attention brings 9 more tensors, its layer norm pair and 7
    // attention tensors, and is asked for only by the decoder.
    auto block = [&](const QByteArray &prefix, int64_t width, bool cross) {
        auto attention = [&](const QByteArray &name) {
            add(prefix + name + ".query.weight", { width, width });
            add(prefix + name + ".query.bias", { width });
            // The key projection has no bias, unlike query, value and out; a file that stores one
            // is rejected as having an unknown tensor.
            add(prefix + name + ".key.weight", { width, width });
            add(prefix + name + ".value.weight", { width, width });
            add(prefix + name + ".value.bias", { width });
            add(prefix + name + ".out.weight", { width, width });
            add(prefix + name + ".out.bias", { width });
        };
        add(prefix + "attn_ln.weight", { width });
        add(prefix + "attn_ln.bias", { width });
        attention("attn");
        if (cross) {
            add(prefix + "cross_attn_ln.weight", { width });
            add(prefix + "cross_attn_ln.bias", { width });
            attention("cross_attn");
        }
        add(prefix + "mlp_ln.weight", { width });
        add(prefix + "mlp_ln.bias", { width });
        // The feed-forward part widens to four times the width and mlp.2 narrows it back, so the
        // two weights have swapped dims.
        add(prefix + "mlp.0.weight", { width, 4 * width });
        add(prefix + "mlp.0.bias", { 4 * width });
        add(prefix + "mlp.2.weight", { 4 * width, width });
        add(prefix + "mlp.2.bias", { width });
    };
    for (int i = 0; i < h.audioLayers; ++i)
        block("encoder.blocks." + QByteArray::number(i) + '.', as, false);
    add("encoder.ln_post.weight", { as });
    add("encoder.ln_post.bias", { as });
    add("decoder.positional_embedding", { ts, h.textContext });
    add("decoder.token_embedding.weight", { ts, h.vocabularySize });
    for (int i = 0; i < h.textLayers; ++i)
        block("decoder.blocks." + QByteArray::number(i) + '.', ts, true);
    add("decoder.ln.weight", { ts });
    add("decoder.ln.bias", { ts });
    return out;
}

// If a step throws, the shared_ptr destroys the half-built object and the destructor releases a
// mapping already made, so callers get either a fully parsed model or an exception.
std::shared_ptr<const WhisperModelFile> WhisperModelFile::open(const QString &path)
{
    // The constructor is private, which rules out std::make_shared.
    std::shared_ptr<WhisperModelFile> file(new WhisperModelFile);
    file->m_file.setFileName(path);
    if (!file->m_file.open(QIODevice::ReadOnly))
        throw WhisperLoadError(WhisperLoadError::Fault::unreadable,
            u"Whisper model file can't be opened: %1"_s.arg(file->m_file.errorString()));
    file->m_size = file->m_file.size();
    // Fewer than 4 bytes can't hold the magic. Testing this before mapping makes an empty file
    // report notAModel and not a mapping failure.
    if (file->m_size < 4)
        throw WhisperLoadError(WhisperLoadError::Fault::notAModel, u"Whisper model file is too short to be a model"_s);
    file->m_map = file->m_file.map(0, file->m_size);
    if (!file->m_map)
        throw WhisperLoadError(WhisperLoadError::Fault::unreadable,
            u"Whisper model file can't be memory-mapped: %1"_s.arg(file->m_file.errorString()));
    file->parse();
    return file;
}

// Here m_file is never opened, and that is how the destructor and mapping() tell an image from a
// mapped file.
std::shared_ptr<const WhisperModelFile> WhisperModelFile::fromImage(const QByteArray &image)
{
    std::shared_ptr<WhisperModelFile> file(new WhisperModelFile);
    file->m_image = image;
    file->m_size = image.size();
    if (file->m_size < 4)
        throw WhisperLoadError(WhisperLoadError::Fault::notAModel, u"Whisper model file is too short to be a model"_s);
    // The pointer is taken from the member, whose share of the buffer keeps the bytes alive after
    // the caller drops its own.
    file->m_map = reinterpret_cast<const uchar *>(file->m_image.constData());
    file->parse();
    return file;
}

WhisperModelFile::~WhisperModelFile()
{
    // m_map is also set for an image, but that memory belongs to m_image and must not be unmapped;
    // the open file marks the mapped case.
    if (m_map && m_file.isOpen())
        m_file.unmap(const_cast<uchar *>(m_map));
}

// Both numbers are capacity hints, so a low estimate costs a reallocation and nothing else.
void WhisperVocabulary::reserve(qsizetype tokens, qsizetype bytes)
{
    m_ends.reserve(size_t(tokens));
    m_bytes.reserve(bytes);
}

// Stores the running end offset of each token, and the begin is the previous end. Appending "ab"
// and then "c" leaves the bytes "abc" and the ends 2 and 3. An empty token repeats the previous
// end.
void WhisperVocabulary::append(QByteArrayView token)
{
    // Ends are 32-bit, so the new total is checked before anything is stored; otherwise the cast
    // below could wrap and break the ascending order that lookup by index relies on.
    if (m_bytes.size() + token.size() > qsizetype(std::numeric_limits<uint32_t>::max()))
        throw WhisperLoadError(u"Whisper vocabulary is too large"_s);
    m_bytes.append(token);
    m_ends.push_back(uint32_t(m_bytes.size()));
}

WhisperVocabulary WhisperVocabulary::first(qsizetype count) const
{
    WhisperVocabulary out;
    out.m_bytes = m_bytes;
    // The clamp makes a negative count give an empty vocabulary and a count past the end give all
    // of it.
    out.m_ends.assign(m_ends.begin(), m_ends.begin() + std::clamp<qsizetype>(count, 0, size()));
    return out;
}

// A linear scan in file order. parse() refuses duplicate names, so the first match is the only
// one. The pointer refers to an element of m_tensors and lives as long as the model does.
const WhisperTensor *WhisperModelFile::tensor(const QByteArray &name) const
{
    for (const WhisperTensor &t : m_tensors) {
        if (t.name == name)
            return &t;
    }
    return nullptr;
}

// The reads must stay in file order, as each one moves the cursor: magic, hyperparameters, mel
// filters, vocabulary, then tensors up to the end. Members are filled along the way, and a throw
// leaves them partial, which is harmless because the factories then return nothing.
void WhisperModelFile::parse()
{
    Cursor in(m_map, m_size);
    const auto fileMagic = uint32_t(in.int32("the magic"));
    if (fileMagic != magic)
        throw WhisperLoadError(WhisperLoadError::Fault::notAModel,
            u"Not a ggml Whisper model file (magic 0x%1)"_s.arg(fileMagic, 8, 16, QLatin1Char('0')));

    WhisperHyperparameters &h = m_hyper;
    h.vocabularySize = in.int32("the hyperparameters");
    h.audioContext = in.int32("the hyperparameters");
    h.audioState = in.int32("the hyperparameters");
    h.audioHeads = in.int32("the hyperparameters");
    h.audioLayers = in.int32("the hyperparameters");
    h.textContext = in.int32("the hyperparameters");
    h.textState = in.int32("the hyperparameters");
    h.textHeads = in.int32("the hyperparameters");
    h.textLayers = in.int32("the hyperparameters");
    h.melBins = in.int32("the hyperparameters");
    // Only range-checked here. How a tensor is decoded depends on the type in its own header.
    h.weightType = in.int32("the hyperparameters");
    // Timestamps alone take 1501 ids after the regular and special tokens.
    requireRange(h.vocabularySize, 1600, 1 << 20, "vocabulary size");
    requireRange(h.audioContext, 1, 1500, "audio context");
    requireRange(h.audioState, 8, 1 << 14, "audio state");
    requireRange(h.audioHeads, 1, 256, "audio heads");
    requireRange(h.audioLayers, 1, 256, "audio layers");
    requireRange(h.textContext, 8, 1 << 14, "text context");
    requireRange(h.textState, 8, 1 << 14, "text state");
    requireRange(h.textHeads, 1, 256, "text heads");
    requireRange(h.textLayers, 1, 256, "text layers");
    requireRange(h.melBins, 1, 512, "mel bins");
    requireRange(h.weightType, 0, 1 << 20, "weight type");
    // Each head takes an equal slice of the width, such as 384 / 6 = 64. The range checks above
    // must come first, since they rule out a head count of zero in these remainders.
    if (h.audioState % h.audioHeads != 0 || h.textState % h.textHeads != 0)
        throw WhisperLoadError(u"Whisper model width is not divisible by its head count"_s);

    const int32_t melCount = in.int32("the mel filters");
    const int32_t fftCount = in.int32("the mel filters");
    // Equality with the already checked melBins also bounds the filter size computed next, at most
    // 512 × 201 × 4 bytes.
    if (melCount != h.melBins || fftCount != fftBins)
        throw WhisperLoadError(
            u"Whisper mel filter bank is %1×%2, expected %3×%4"_s.arg(melCount).arg(fftCount).arg(h.melBins).arg(
                fftBins));
    // The extent is verified before the vector is sized. The copy gives callers properly aligned
    // floats.
    const uchar *filters = in.bytes(qint64(melCount) * fftCount * 4, "the mel filters");
    m_melFilters.resize(size_t(melCount) * size_t(fftCount));
    std::memcpy(m_melFilters.data(), filters, m_melFilters.size() * sizeof(float));

    const int32_t vocabularyCount = in.int32("the vocabulary");
    // The file may hold fewer strings than the model has ids: the generator's micro shape stores
    // 400 for a vocabulary size of 2008.
    if (vocabularyCount < 256 || vocabularyCount > h.vocabularySize)
        throw WhisperLoadError(
            u"Whisper vocabulary holds %1 tokens for a model of %2"_s.arg(vocabularyCount).arg(h.vocabularySize));
    // Eight bytes per token is only a starting capacity.
    m_vocabulary.reserve(vocabularyCount, qsizetype(vocabularyCount) * 8);
    for (int32_t i = 0; i < vocabularyCount; ++i) {
        const int32_t length = in.int32("the vocabulary");
        if (length < 0 || length > 4096)
            throw WhisperLoadError(u"Whisper vocabulary token %1 has length %2"_s.arg(i).arg(length));
        const uchar *bytes = in.bytes(length, "the vocabulary");
        m_vocabulary.append(QByteArrayView(bytes, length));
    }

    // The index maps a name to its position in expected, and seen uses the same positions to catch
    // both repeated and absent tensors.
    const auto expected = expectedTensors(h);
    QHash<QByteArray, size_t> expectedIndex;
    for (size_t i = 0; i < expected.size(); ++i)
        expectedIndex.insert(expected[i].first, i);
    std::vector<bool> seen(expected.size(), false);

    // The file has to end exactly after a tensor's data. Leftover bytes are taken for another
    // header and fail one of the checks below.
    while (in.remaining() > 0) {
        WhisperTensor t;
        t.rank = in.int32("a tensor header");
        const int32_t nameLength = in.int32("a tensor header");
        const int32_t type = in.int32("a tensor header");
        if (t.rank < 1 || t.rank > 4)
            throw WhisperLoadError(u"Whisper tensor at byte %1 has rank %2"_s.arg(in.offset()).arg(t.rank));
        if (nameLength < 1 || nameLength > 1024)
            throw WhisperLoadError(
                u"Whisper tensor at byte %1 has a name of length %2"_s.arg(in.offset()).arg(nameLength));
        if (type != 0 && type != 1 && type != 8)
            throw WhisperLoadError(u"Whisper tensor at byte %1 has unsupported type %2"_s.arg(in.offset()).arg(type));
        t.type = WhisperTensorType(type);
        // Dims beyond the rank keep their default of 1, so elementCount() can multiply all four.
        for (int d = 0; d < t.rank; ++d) {
            const int32_t dim = in.int32("a tensor header");
            if (dim < 1)
                throw WhisperLoadError(u"Whisper tensor at byte %1 has dimension %2"_s.arg(in.offset()).arg(dim));
            t.dims[size_t(d)] = dim;
        }
        const uchar *name = in.bytes(nameLength, "a tensor name");
        t.name = QByteArray(reinterpret_cast<const char *>(name), nameLength);
        // Latin-1 maps every byte to a character, so even a garbled name can be shown in a
        // message.
        const QString shownName = QString::fromLatin1(t.name);
        // Each dim is below 2^31, so the product of four can overflow 64 bits only in theory;
        // check against the file size as we go instead.
        int64_t elements = 1;
        for (int d = 0; d < t.rank; ++d) {
            // Each type needs at least one byte per element, so a count far above the file size
            // can't be valid. In a 1000-byte file, dims 30 and 40 fail at the second step, as 40
            // exceeds 1000 / 30 + 1 = 34. The added 1 allows for the rounded division; the exact
            // test against the remaining bytes follows.
            if (t.dims[size_t(d)] > m_size / elements + 1)
                throw WhisperLoadError(u"Whisper tensor %1 is larger than the file"_s.arg(shownName));
            elements *= t.dims[size_t(d)];
        }
        int64_t bytes = 0;
        switch (t.type) {
        case WhisperTensorType::F32:
            bytes = elements * 4;
            break;
        case WhisperTensorType::F16:
            bytes = elements * 2;
            break;
        case WhisperTensorType::Q8_0:
            if (t.dims[0] % 32 != 0)
                throw WhisperLoadError(
                    u"Whisper q8_0 tensor %1 has rows of %2 values, not a multiple of 32"_s.arg(shownName).arg(
                        t.dims[0]));
            // For a 64 × 64 tensor this is 4096 / 32 = 128 blocks, or 4352 bytes.
            bytes = elements / 32 * 34;
            break;
        }
        // The cursor would refuse this too, but here the message can name the tensor and both
        // sizes.
        if (bytes > in.remaining())
            throw WhisperLoadError(WhisperLoadError::Fault::truncated,
                u"Whisper tensor %1 is truncated: %2 bytes needed, %3 left"_s.arg(shownName).arg(bytes).arg(
                    in.remaining()));
        t.data = reinterpret_cast<const std::byte *>(in.bytes(bytes, "tensor data"));
        t.byteCount = size_t(bytes);

        const auto found = expectedIndex.constFind(t.name);
        if (found == expectedIndex.constEnd())
            throw WhisperLoadError(u"Whisper model file has an unknown tensor %1"_s.arg(shownName));
        if (seen[*found])
            throw WhisperLoadError(u"Whisper model file has tensor %1 twice"_s.arg(shownName));
        seen[*found] = true;
        // A stored bias may carry a trailing unit dimension ([n, 1]); the values are the same.
        std::vector<int64_t> actual(t.dims.begin(), t.dims.begin() + t.rank);
        while (actual.size() > 1 && actual.back() == 1)
            actual.pop_back();
        // A vector stored as [1, n] is accepted as well, but only where one dimension is expected.
        // Just this local copy is normalised; the tensor keeps its dims as stored.
        if (actual.size() > 1 && actual.front() == 1 && expected[*found].second.size() == 1)
            actual.erase(actual.begin());
        if (actual != expected[*found].second)
            throw WhisperLoadError(u"Whisper tensor %1 has shape %2, expected %3"_s.arg(
                shownName, dimsText(actual), dimsText(expected[*found].second)));
        m_tensors.push_back(std::move(t));
    }
    // A file cut exactly between two tensors leaves the loop without an error, so absence is
    // reported as truncation, naming the first missing tensor in expected order.
    for (size_t i = 0; i < expected.size(); ++i) {
        if (!seen[i])
            throw WhisperLoadError(WhisperLoadError::Fault::truncated,
                u"Whisper model file lacks tensor %1"_s.arg(QString::fromLatin1(expected[i].first)));
    }
}

} // namespace velmora::whisper
