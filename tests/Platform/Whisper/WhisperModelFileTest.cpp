/*
 * Checks that the model file loader accepts what the generator writes and refuses damaged files
 * with a message that names the damage. The malformed cases start from the bytes of one good f32
 * model, change or cut them at computed offsets, and load the result both from disk and from
 * memory. Half-float conversion is covered as well.
 */
#include "WhisperTestModels.h"

#include "Platform/Whisper/WhisperModelFile.h"
#include "Platform/Whisper/WhisperModelGenerator.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace VELMORA_UNITY_ID {

using namespace Qt::StringLiterals;
using namespace velmora;
using namespace velmora::whisper;

namespace {

// Writes in the host's byte order and needs four bytes to exist at the offset, as nothing is
// checked.
void putInt(QByteArray &bytes, qsizetype at, int32_t value)
{
    std::memcpy(bytes.data() + at, &value, 4);
}

// Offset of a tensor's header record (rank, name length, type, dims, name).
qsizetype tensorRecord(const QByteArray &bytes, const QByteArray &name, int rank)
{
    // The last occurrence is taken, and the record's start is found by stepping back over the
    // integers before the name: three fixed ones and one per dimension. For rank 1 that is 16
    // bytes.
    const qsizetype nameAt = bytes.lastIndexOf(name);
    return nameAt - 4 * (3 + rank);
}

QString writeBytes(const QString &name, const QByteArray &bytes)
{
    const QString path = test::whisperScratchPath(name);
    QFile file(path);
    // The function returns a value, so the fatal ASSERT form, which needs a void function, can't
    // be used. The file is flushed and closed when it goes out of scope at the return, before a
    // caller opens the path.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    return path;
}

// Gives the loader's message, or an empty string when the file loads. Only WhisperLoadError is
// turned into a message; an exception of another type leaves the helper and fails the test.
QString loadError(const QString &path)
{
    try {
        WhisperModelFile::open(path);
    } catch (const WhisperLoadError &error) {
        return error.message();
    }
    return QString();
}

QString imageLoadError(const QByteArray &image)
{
    try {
        WhisperModelFile::fromImage(image);
    } catch (const WhisperLoadError &error) {
        return error.message();
    }
    return QString();
}

} // namespace

TEST(WhisperModelFile, GeneratedMicroModelLoadsWithEveryTensorAndItsHeader)
{
    const auto file = WhisperModelFile::open(test::microModelPath());
    const WhisperHyperparameters &h = file->hyperparameters();
    const WhisperHyperparameters expected = WhisperModelShape::micro().hyper;
    EXPECT_EQ(h.vocabularySize, expected.vocabularySize);
    EXPECT_EQ(h.audioState, 64);
    EXPECT_EQ(h.textLayers, 2);
    EXPECT_EQ(file->vocabulary().size(), 400);
    EXPECT_EQ(file->vocabulary()[97], "a"_ba);
    EXPECT_EQ(file->melFilters().size(), size_t(80 * 201));
    EXPECT_EQ(file->tensors().size(), WhisperModelFile::expectedTensors(h).size());
    const WhisperTensor *embedding = file->tensor("decoder.token_embedding.weight");
    ASSERT_NE(embedding, nullptr);
    EXPECT_EQ(embedding->type, WhisperTensorType::F16);
    EXPECT_EQ(embedding->rowLength(), 64);
    EXPECT_EQ(embedding->rowCount(), h.vocabularySize);
    // The last tensor's data are the file's last bytes.
    QFile raw(test::microModelPath());
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    // The bias holds 64 floats of 4 bytes, so its data are the last 256 bytes.
    const QByteArray tail = raw.readAll().right(64 * 4);
    const WhisperTensor *last = file->tensor("decoder.ln.bias");
    ASSERT_EQ(last->byteCount, size_t(64 * 4));
    EXPECT_EQ(std::memcmp(last->data, tail.constData(), 256), 0);
}

TEST(WhisperModelFile, HalfConversionRoundTripsAndRoundsToNearest)
{
    // These values are exact in half precision, so they must come back unchanged. Among them are
    // the largest finite half, 65504, the smallest normal one, 2^-14, and the smallest subnormal,
    // 2^-24.
    for (const float value : { 0.0f, 1.0f, -2.5f, 65504.0f, 0.000061035156f, 0x1p-24f, -0.333251953125f })
        EXPECT_EQ(compute::halfToFloat(compute::floatToHalf(value)), value) << value;
    // Halves just above 1 are 1/1024 apart; 1/4096 is a quarter of that step and rounds back down
    // to 1.
    EXPECT_EQ(compute::halfToFloat(compute::floatToHalf(1.0f + 1.0f / 4096.0f)), 1.0f);
    EXPECT_TRUE(std::isinf(compute::halfToFloat(compute::floatToHalf(1e6f))));
}

TEST(WhisperModelFile, MalformedFilesAreClearLoadErrors)
{
    QFile source(test::microModelF32Path());
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray good = source.readAll();
    const qsizetype lastRecord = tensorRecord(good, "decoder.ln.bias", 1);
    const qsizetype lastEnd = good.size();
    // The vocabulary follows the 4-byte magic, 11 hyperparameters, the two mel dimensions and the
    // filters: 4 + 44 + 8 + 64320 = 64376. Its token count stands there, and the first token's
    // length 4 bytes later.
    const qsizetype vocabularyAt = 4 + 11 * 4 + 8 + 80 * 201 * 4;

    struct Case
    {
        const char *name;
        std::function<void(QByteArray &)> corrupt;
        const char *message;
    };
    // Offsets into the last tensor's record are: rank at 0, type at 8, its single dimension at 12
    // and the name at 16, so 16 + 12 is the "i" of "bias". Three heads fail because 64 isn't
    // divisible by 3. Cutting at the record's start leaves every remaining record whole, so only
    // the check for missing tensors can object, while chopping 10 bytes leaves a record whose data
    // fall short.
    const std::vector<Case> cases = {
        { "empty file", [](QByteArray &b) { b.clear(); }, "too short" },
        { "wrong magic", [](QByteArray &b) { putInt(b, 0, 0x12345678); }, "Not a ggml Whisper" },
        { "cut inside the header", [](QByteArray &b) { b.truncate(20); }, "truncated in the hyperparameters" },
        { "zero heads", [](QByteArray &b) { putInt(b, 4 + 3 * 4, 0); }, "audio heads" },
        { "width not divisible by heads", [](QByteArray &b) { putInt(b, 4 + 3 * 4, 3); }, "divisible" },
        { "mel bank of the wrong size", [](QByteArray &b) { putInt(b, 4 + 11 * 4 + 4, 200); }, "mel filter bank" },
        { "vocabulary larger than the model", [=](QByteArray &b) { putInt(b, vocabularyAt, 1 << 20); },
            "vocabulary holds" },
        { "negative token length", [=](QByteArray &b) { putInt(b, vocabularyAt + 4, -5); }, "has length -5" },
        { "cut inside the vocabulary", [=](QByteArray &b) { b.truncate(vocabularyAt + 100); },
            "truncated in the vocabulary" },
        { "truncated tensor data", [](QByteArray &b) { b.chop(10); }, "decoder.ln.bias is truncated" },
        { "missing tensor", [=](QByteArray &b) { b.truncate(lastRecord); }, "lacks tensor decoder.ln.bias" },
        { "unknown tensor", [=](QByteArray &b) { b[lastRecord + 16 + 12] = 'x'; }, "unknown tensor decoder.ln.bxas" },
        { "duplicate tensor", [=](QByteArray &b) { b.append(b.mid(lastRecord, lastEnd - lastRecord)); }, "twice" },
        { "shape that does not match", [=](QByteArray &b) { putInt(b, lastRecord + 12, 32); },
            "shape [32], expected [64]" },
        { "unsupported type", [=](QByteArray &b) { putInt(b, lastRecord + 8, 5); }, "unsupported type 5" },
        { "dimension larger than the file", [=](QByteArray &b) { putInt(b, lastRecord + 12, 0x7fffffff); },
            "larger than the file" },
        { "zero dimension", [=](QByteArray &b) { putInt(b, lastRecord + 12, 0); }, "dimension 0" },
        { "rank five", [=](QByteArray &b) { putInt(b, lastRecord, 5); }, "rank 5" },
        { "half a tensor header at the end", [](QByteArray &b) { b.append("\x01\x00\x00\x00\x05", 5); },
            "truncated in a tensor header" },
    };
    for (const Case &c : cases) {
        // Each case damages its own copy, so the cases don't add up.
        QByteArray bytes = good;
        c.corrupt(bytes);
        const QString message = loadError(writeBytes(u"corrupt.bin"_s, bytes));
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.message))) << c.name << ": " << message.toStdString();
        // The messages are compared whole, so both ways of loading must word a fault identically.
        EXPECT_EQ(imageLoadError(bytes), message) << c.name << ", read from memory";
    }
    // The undamaged bytes load through the same helper, which shows that the errors above come
    // from the damage.
    EXPECT_EQ(loadError(writeBytes(u"good.bin"_s, good)), QString());
    const auto fromMemory = WhisperModelFile::fromImage(good);
    EXPECT_EQ(fromMemory->tensors().size(), WhisperModelFile::open(test::microModelF32Path())->tensors().size());
    EXPECT_EQ(fromMemory->fileSize(), good.size());
    // Three bytes are fewer than the magic number itself takes.
    EXPECT_EQ(imageLoadError(good.left(3)), u"Whisper model file is too short to be a model"_s);
    EXPECT_TRUE(loadError(test::whisperScratchPath(u"absent.bin"_s)).contains(u"can't be opened"_s));
}

} // namespace VELMORA_UNITY_ID
