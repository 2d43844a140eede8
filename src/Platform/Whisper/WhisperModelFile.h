#pragma once

#include "Platform/Async/Errors.h"
#include "Platform/Compute/HalfFloat.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QList>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace velmora::whisper {

// A model file that cannot be used: bad magic, a truncated or misshapen tensor, a missing one.
class WhisperLoadError : public Error
{
public:
    // What is wrong, as a user is told it: the file can't be read, holds no model (too short, or
    // another magic), ends before the model does, or holds one of a shape the runtime can't load.
    enum class Fault { malformed, unreadable, notAModel, truncated };

    using Error::Error;
    WhisperLoadError(Fault fault, QString message)
        : Error(std::move(message))
        , m_fault(fault)
    { }
    Fault fault() const { return m_fault; }

private:
    Fault m_fault = Fault::malformed;
};

// A decode that can't run: no model loaded, input the model can't take.
class WhisperRuntimeError : public Error
{
public:
    using Error::Error;
};

// The eleven header integers of a ggml Whisper file, in file order.
struct WhisperHyperparameters
{
    int32_t vocabularySize = 0;
    int32_t audioContext = 0;
    int32_t audioState = 0;
    int32_t audioHeads = 0;
    int32_t audioLayers = 0;
    int32_t textContext = 0;
    int32_t textState = 0;
    int32_t textHeads = 0;
    int32_t textLayers = 0;
    int32_t melBins = 0;
    int32_t weightType = 0;
};

enum class WhisperTensorType : int32_t { F32 = 0, F16 = 1, Q8_0 = 8 };

// One tensor inside the mapped file. dims are innermost first, as stored.
struct WhisperTensor
{
    QByteArray name;
    WhisperTensorType type = WhisperTensorType::F32;
    int rank = 0;
    std::array<int64_t, 4> dims { 1, 1, 1, 1 };
    const std::byte *data = nullptr;
    size_t byteCount = 0;

    int64_t elementCount() const { return dims[0] * dims[1] * dims[2] * dims[3]; }
    // Row length (innermost dimension) and row count (everything else).
    int64_t rowLength() const { return dims[0]; }
    int64_t rowCount() const { return dims[1] * dims[2] * dims[3]; }
    // Copies the tensor into floats whatever its storage type.
    std::vector<float> toFloats() const;
};

// The vocabulary's byte strings in one block: a list of 50k small arrays and a hash over them
// would cost several megabytes, against a model's budget of memory above its file.
class WhisperVocabulary final
{
public:
    qsizetype size() const { return qsizetype(m_ends.size()); }
    QByteArrayView operator[](qsizetype i) const
    {
        const uint32_t begin = i == 0 ? 0 : m_ends[size_t(i - 1)];
        return QByteArrayView(m_bytes.constData() + begin, qsizetype(m_ends[size_t(i)] - begin));
    }
    void reserve(qsizetype tokens, qsizetype bytes);
    void append(QByteArrayView token);
    // The first `count` tokens, sharing the bytes.
    WhisperVocabulary first(qsizetype count) const;

private:
    QByteArray m_bytes;
    std::vector<uint32_t> m_ends;
};

// A ggml Whisper model memory-mapped read-only and checked completely on open: the header, the
// mel filters, the vocabulary, and every tensor's name, type, shape and extent against the file
// and the hyperparameters. The tensor data stays in the mapping; nothing is copied.
class WhisperModelFile final
{
public:
    static constexpr uint32_t magic = 0x67676d6c;
    // Bins of the 400-point real FFT the features use.
    static constexpr int fftBins = 201;

    // Throws WhisperLoadError.
    static std::shared_ptr<const WhisperModelFile> open(const QString &path);
    // The same checks on a file image already in memory (the image is kept, not copied).
    static std::shared_ptr<const WhisperModelFile> fromImage(const QByteArray &image);
    ~WhisperModelFile();

    const WhisperHyperparameters &hyperparameters() const { return m_hyper; }
    // n_mel × fftBins, row-major.
    const std::vector<float> &melFilters() const { return m_melFilters; }
    // The byte strings stored in the file, regular tokens first.
    const WhisperVocabulary &vocabulary() const { return m_vocabulary; }
    const std::vector<WhisperTensor> &tensors() const { return m_tensors; }
    // nullptr when absent (never after a successful open for the tensors the model needs).
    const WhisperTensor *tensor(const QByteArray &name) const;
    qint64 fileSize() const { return m_size; }
    // The file's bytes as mapped from it; empty for an image handed over in memory.
    std::span<const std::byte> mapping() const
    {
        return m_file.isOpen() ? std::span(reinterpret_cast<const std::byte *>(m_map), size_t(m_size))
                               : std::span<const std::byte> {};
    }
    QString path() const { return m_file.fileName(); }

    // Every tensor a model with these hyperparameters has, with its dims innermost first.
    static std::vector<std::pair<QByteArray, std::vector<int64_t>>> expectedTensors(const WhisperHyperparameters &h);

private:
    WhisperModelFile() = default;
    void parse();

    QFile m_file;
    QByteArray m_image;
    const uchar *m_map = nullptr;
    qint64 m_size = 0;
    WhisperHyperparameters m_hyper;
    std::vector<float> m_melFilters;
    WhisperVocabulary m_vocabulary;
    std::vector<WhisperTensor> m_tensors;
};

} // namespace velmora::whisper
