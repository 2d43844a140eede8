#include "Platform/Parakeet/ParakeetArchiveConverter.h"
#include "Platform/Async/Errors.h"
#include "Platform/Parakeet/ParakeetDecoder.h"
#include "Platform/Parakeet/ParakeetTokenizer.h"
#include "Platform/Speech/FastConformer.h"
#include "Platform/Speech/NemoArchive.h"
#include "Platform/Speech/SafetensorsFile.h"
#include "Platform/Speech/SafetensorsWriter.h"

#include "support/KilledChild.h"
#include "support/LargestAllocation.h"
#include "support/TestPaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <qfloat16.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>

using namespace Qt::StringLiterals;

namespace velmora {
namespace {

// Writes a micro archive in the published layout (or with one damage) and the tensors it holds.
void writeArchive(const QString &archive, const QString &expected, const QString &variant)
{
    QProcess process;
    process.start(u"/usr/bin/python3"_s,
        { test::testsSourceDir() + u"/Platform/Parakeet/reference/write_parakeet_nemo.py"_s, archive, expected,
            variant });
    ASSERT_TRUE(process.waitForFinished(120000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

struct StoredTensor
{
    QString dtype;
    std::vector<int64_t> shape;
    QByteArray bytes;
};

// A plain reading of a safetensors file, independent of the app's writer.
std::map<QString, StoredTensor> readSafetensors(const QString &path)
{
    const QByteArray file = readAll(path);
    std::map<QString, StoredTensor> tensors;
    if (file.size() < 8)
        return tensors;
    const auto length = qsizetype(qFromLittleEndian<uint64_t>(file.constData()));
    const QJsonObject header = QJsonDocument::fromJson(file.mid(8, length)).object();
    const QByteArray data = file.mid(8 + length);
    for (auto it = header.begin(); it != header.end(); ++it) {
        if (it.key() == u"__metadata__"_s)
            continue;
        const QJsonObject entry = it.value().toObject();
        StoredTensor tensor;
        tensor.dtype = entry.value(u"dtype"_s).toString();
        for (const QJsonValue size : entry.value(u"shape"_s).toArray())
            tensor.shape.push_back(size.toInteger());
        const QJsonArray offsets = entry.value(u"data_offsets"_s).toArray();
        tensor.bytes = data.mid(offsets[0].toInteger(), offsets[1].toInteger() - offsets[0].toInteger());
        tensors.emplace(it.key(), tensor);
    }
    return tensors;
}

std::vector<float> floatsOf(const StoredTensor &tensor)
{
    const int size = tensor.dtype == u"F32"_s ? 4 : 2;
    std::vector<float> values(size_t(tensor.bytes.size() / size));
    for (size_t i = 0; i < values.size(); ++i) {
        const char *at = tensor.bytes.constData() + i * size;
        if (tensor.dtype == u"F32"_s) {
            std::memcpy(&values[i], at, 4);
        } else if (tensor.dtype == u"F16"_s) {
            qfloat16 half;
            std::memcpy(&half, at, 2);
            values[i] = float(half);
        } else {
            const uint32_t word = uint32_t(qFromLittleEndian<uint16_t>(at)) << 16;
            std::memcpy(&values[i], &word, 4);
        }
    }
    return values;
}

// Every value of a matrix the converter stores as f16 is the original rounded to nearest: within
// half of f16's step at its magnitude (2^-11 of it; 2^-25 below f16's normal range).
void expectRoundedToHalf(const StoredTensor &original, const StoredTensor &stored)
{
    EXPECT_EQ(stored.dtype, u"F16"_s);
    EXPECT_EQ(stored.shape, original.shape);
    const std::vector<float> values = floatsOf(original), halves = floatsOf(stored);
    ASSERT_EQ(halves.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i)
        ASSERT_LE(std::abs(halves[i] - values[i]), std::abs(values[i]) * 0x1p-11f + 0x1p-25f) << "value " << i;
}

QStringList folderEntries(const QString &path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

class ParakeetArchive : public testing::Test
{
protected:
    QTemporaryDir dir;
    QString archive(const QString &variant)
    {
        const QString path = dir.filePath(variant + u".nemo"_s);
        writeArchive(path, dir.filePath(variant + u".expected"_s), variant);
        return path;
    }
    std::map<QString, StoredTensor> expected(const QString &variant)
    {
        return readSafetensors(dir.filePath(variant + u".expected"_s));
    }
};

// The reader takes every tar layout the archive may come in (ustar, pax and GNU long names) and
// the checkpoint's directory in its plain and zip64 forms; the configuration's references to
// other keys are resolved, and every tensor reads back as written, whether it lies transposed in
// its storage, shares a storage or is stored narrower than f32.
TEST_F(ParakeetArchive, ReaderTakesEveryLayoutOfTheArchive)
{
    for (const QString &variant : { u"none"_s, u"pax-names"_s, u"gnu-names"_s, u"zip64"_s }) {
        SCOPED_TRACE(variant.toStdString());
        const NemoArchive nemo(archive(variant));
        const QJsonObject config = nemo.config();
        EXPECT_EQ(config[u"encoder"_s][u"feat_in"_s].toInt(), 16);
        EXPECT_EQ(config[u"encoder"_s][u"d_model"_s].toInt(), 64);
        EXPECT_EQ(config[u"encoder"_s][u"subsampling"_s].toString(), u"dw_striding"_s);
        EXPECT_EQ(config[u"encoder"_s][u"att_context_size"_s].toArray(), (QJsonArray { -1, -1 }));
        EXPECT_EQ(config[u"encoder"_s][u"xscaling"_s], QJsonValue(true));
        EXPECT_EQ(config[u"decoder"_s][u"prednet"_s][u"pred_hidden"_s].toInt(), 32);
        EXPECT_TRUE(config[u"decoder"_s][u"normalization_mode"_s].isNull());
        EXPECT_EQ(config[u"decoding"_s][u"durations"_s].toArray(), (QJsonArray { 0, 1, 2, 3, 4 }));
        EXPECT_EQ(config[u"preprocessor"_s][u"window"_s].toString(), u"hann"_s);
        EXPECT_EQ(config[u"preprocessor"_s][u"sample_rate"_s].toInt(), 16000);
        EXPECT_DOUBLE_EQ(config[u"preprocessor"_s][u"dither"_s].toDouble(), 1e-5);
        EXPECT_EQ(config[u"preprocessor"_s][u"normalize"_s].toString(), u"per_feature"_s);

        const std::map<QString, StoredTensor> want = expected(variant);
        ASSERT_EQ(nemo.tensors().size(), want.size());
        for (const NemoTensor &tensor : nemo.tensors()) {
            SCOPED_TRACE(tensor.name.toStdString());
            const auto found = want.find(tensor.name);
            ASSERT_NE(found, want.end());
            EXPECT_EQ(QString::fromLatin1(nemoDTypeName(tensor.type)), found->second.dtype);
            EXPECT_EQ(tensor.shape, found->second.shape);
            std::vector<std::byte> scratch;
            const std::span<const std::byte> bytes = tensor.bytes(scratch);
            EXPECT_EQ(
                QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())), found->second.bytes);
        }
        EXPECT_FALSE(nemo.tensor(u"encoder.layers.0.self_attn.linear_q.weight"_s)->isContiguous());
        EXPECT_TRUE(nemo.memberNames().last().endsWith(u"5f3c_tokenizer.vocab"_s));
    }
}

// The archive is mapped: opening it holds no copy of the checkpoint or of any storage, and a size
// declared far past the file (a storage of 2^40 elements, a member cut short) is refused before
// anything is allocated for it.
TEST_F(ParakeetArchive, ReaderHoldsNoCopyOfTheArchive)
{
    VELMORA_REQUIRE_ALLOCATION_HOOKS();
    for (const QString &variant : { u"none"_s, u"huge"_s, u"truncated"_s }) {
        SCOPED_TRACE(variant.toStdString());
        const QString path = archive(variant);
        bool opened = false;
        const std::optional<qint64> largest = test::largestAllocationDuring([&] {
            try {
                const NemoArchive nemo(path);
                opened = true;
            } catch (const Error &) { }
        });
        ASSERT_TRUE(largest);
        EXPECT_EQ(opened, variant == u"none"_s);
        EXPECT_GT(QFileInfo(path).size(), 400 * 1024);
        EXPECT_LT(*largest, 128 * 1024);
    }
}

// A good archive becomes the runtime's folder: its configuration sections, every tensor under its
// own name (the encoder's matrices as 8-bit blocks within half a step of the original, the
// decoder's LSTM and joint matrices as f16 rounded to nearest, the rest byte for byte as
// published, step counters dropped), the tokenizer and the archive's digest.
TEST_F(ParakeetArchive, ConverterWritesTheRuntimeFolder)
{
    const QString path = archive(u"none"_s);
    const QString folder = dir.filePath(u"data/Parakeet/parakeet-tdt-0.6b-v3"_s);
    std::vector<double> reported;
    ParakeetArchiveConverter::convert(
        path, folder, [&](double done) { reported.push_back(done); }, [] { return false; });

    EXPECT_EQ(folderEntries(folder),
        (QStringList { u"config.json"_s, u"model.safetensors"_s, u"source.json"_s, u"tokenizer.model"_s }));
    EXPECT_EQ(folderEntries(dir.filePath(u"data/Parakeet"_s)), QStringList { u"parakeet-tdt-0.6b-v3"_s });
    ASSERT_FALSE(reported.empty());
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    EXPECT_EQ(reported.back(), 1.0);
    EXPECT_GT(reported.size(), 2u);

    const QJsonObject config = QJsonDocument::fromJson(readAll(folder + u"/config.json"_s)).object();
    EXPECT_EQ(config.keys(),
        (QStringList { u"decoder"_s, u"decoding"_s, u"encoder"_s, u"format"_s, u"joint"_s, u"loss"_s,
            u"model_defaults"_s, u"preprocessor"_s }));
    EXPECT_EQ(config[u"format"_s].toInt(), 1);
    EXPECT_EQ(config[u"encoder"_s][u"n_heads"_s].toInt(), 4);
    EXPECT_EQ(config[u"joint"_s][u"jointnet"_s][u"joint_hidden"_s].toInt(), 32);
    EXPECT_EQ(config[u"loss"_s][u"tdt_kwargs"_s][u"durations"_s].toArray(), (QJsonArray { 0, 1, 2, 3, 4 }));
    EXPECT_EQ(config[u"decoding"_s][u"greedy"_s][u"max_symbols"_s].toInt(), 10);
    EXPECT_EQ(config[u"preprocessor"_s][u"window_size"_s].toDouble(), 0.025);

    const QJsonObject source = QJsonDocument::fromJson(readAll(folder + u"/source.json"_s)).object();
    EXPECT_EQ(source[u"archive"_s].toString(), u"none.nemo"_s);
    EXPECT_EQ(source[u"sha256"_s].toString(),
        QString::fromLatin1(QCryptographicHash::hash(readAll(path), QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(readAll(folder + u"/tokenizer.model"_s).left(4), QByteArray("\x0a\x0b\x0a\x05"));
    EXPECT_EQ(readAll(folder + u"/tokenizer.model"_s).size(), 2 + 12 * 40);

    const std::map<QString, StoredTensor> want = expected(u"none"_s);
    const std::map<QString, StoredTensor> got = readSafetensors(folder + u"/model.safetensors"_s);
    int quantized = 0, halved = 0;
    for (const auto &[name, original] : want) {
        SCOPED_TRACE(name.toStdString());
        if (name.endsWith(u"num_batches_tracked"_s)) {
            EXPECT_EQ(got.count(name), 0u);
            continue;
        }
        if (ParakeetArchiveConverter::storesAsHalf(name, original.shape)) {
            ++halved;
            ASSERT_EQ(got.count(name), 1u);
            expectRoundedToHalf(original, got.at(name));
            continue;
        }
        if (!ParakeetArchiveConverter::storesAs8Bit(name, original.shape)) {
            ASSERT_EQ(got.count(name), 1u);
            EXPECT_EQ(got.at(name).dtype, original.dtype);
            EXPECT_EQ(got.at(name).shape, original.shape);
            EXPECT_EQ(got.at(name).bytes, original.bytes);
            continue;
        }
        ++quantized;
        EXPECT_EQ(got.count(name), 0u);
        ASSERT_EQ(got.count(name + u".q8_0"_s), 1u);
        const StoredTensor &blocks = got.at(name + u".q8_0"_s);
        const int64_t rows = original.shape[0], columns = original.shape[1];
        EXPECT_EQ(blocks.dtype, u"U8"_s);
        EXPECT_EQ(blocks.shape, (std::vector<int64_t> { rows, columns / 32 * 34 }));
        ASSERT_EQ(blocks.bytes.size(), rows * columns / 32 * 34);
        const std::vector<float> values = floatsOf(original);
        for (int64_t block = 0; block < rows * columns / 32; ++block) {
            qfloat16 half;
            std::memcpy(&half, blocks.bytes.constData() + block * 34, 2);
            const float scale = float(half);
            float top = 0;
            for (int i = 0; i < 32; ++i)
                top = std::max(top, std::abs(values[size_t(block * 32 + i)]));
            EXPECT_NEAR(scale, top / 127.0f, top / 127.0f / 1024.0f);
            for (int i = 0; i < 32; ++i) {
                const auto code = int8_t(blocks.bytes[qsizetype(block * 34 + 2 + i)]);
                EXPECT_NEAR(scale * code, values[size_t(block * 32 + i)], scale * 0.5f + 1e-7f);
            }
        }
    }
    // Per layer nine linear matrices (four of the feed-forward modules, five of attention) and two
    // pointwise convolutions, and pre_encode.out.
    EXPECT_EQ(quantized, 2 * 11 + 1);
    // Two LSTM layers' two matrices, joint.enc, joint.pred and joint.joint_net.2.
    EXPECT_EQ(halved, 2 * 2 + 3);
    EXPECT_EQ(got.size(), want.size() - 2);
}

// The durations are those NeMo decodes with, its TDT loss's: an archive whose configuration has
// no model_defaults converts, and the decoder reads them from the loss section.
TEST_F(ParakeetArchive, DurationsComeFromTheLossAndModelDefaultsMayBeAbsent)
{
    const QString folder = dir.filePath(u"no-defaults"_s);
    ParakeetArchiveConverter::convert(archive(u"no-defaults"_s), folder, {}, {});
    const QJsonObject config = QJsonDocument::fromJson(readAll(folder + u"/config.json"_s)).object();
    EXPECT_FALSE(config.contains(u"model_defaults"_s));
    EXPECT_EQ(ParakeetTDTConfig::fromNemo(config).durations, (std::vector<int> { 0, 1, 2, 3, 4 }));
    const ParakeetTDTDecoder decoder(SafetensorsFile::open(folder + u"/model.safetensors"_s), config);
    EXPECT_EQ(decoder.config().encoderWidth, 64);
}

// The converted folder is what the runtime loads: the encoder runs on its 8-bit matrices within
// their rounding of the same encoder over the published weights, and the decoder reads the same
// tokens from both.
TEST_F(ParakeetArchive, TheConvertedFolderRunsInTheEncoderAndDecoder)
{
    const QString folder = dir.filePath(u"runtime"_s);
    ParakeetArchiveConverter::convert(archive(u"none"_s), folder, {}, {});
    const QJsonObject config = QJsonDocument::fromJson(readAll(folder + u"/config.json"_s)).object();
    const std::shared_ptr<const SafetensorsFile> converted = SafetensorsFile::open(folder + u"/model.safetensors"_s);
    const std::shared_ptr<const SafetensorsFile> published = SafetensorsFile::open(dir.filePath(u"none.expected"_s));
    const FastConformerConfig encoderConfig = FastConformerConfig::fromNemo(config[u"encoder"_s].toObject());
    EXPECT_EQ(encoderConfig.dModel, 64);
    EXPECT_EQ(encoderConfig.subsamplingChannels, 32);
    const FastConformer encoder(converted, encoderConfig), reference(published, encoderConfig);

    const int melFrames = 80;
    std::vector<float> features(size_t(melFrames) * 16);
    std::mt19937 random(7);
    std::normal_distribution<float> normal;
    for (float &value : features)
        value = normal(random);
    const std::vector<float> got = encoder.run(features, melFrames), want = reference.run(features, melFrames);
    ASSERT_EQ(got.size(), want.size());
    double worst = 0, largest = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        worst = std::max(worst, std::abs(double(got[i]) - want[i]));
        largest = std::max(largest, std::abs(double(want[i])));
    }
    EXPECT_GT(worst, 0.0);
    EXPECT_LT(worst, 0.02 * largest);

    const ParakeetTDTDecoder decoder(converted, config), publishedDecoder(published, config);
    const int frames = FastConformerConfig::subsampledFrames(melFrames);
    ParakeetTDTState state = decoder.freshState(), publishedState = publishedDecoder.freshState();
    EXPECT_EQ(decoder.decode(want, frames, state), publishedDecoder.decode(want, frames, publishedState));
    // The f16 matrices move the LSTM's state by their rounding only (2^-11 of a weight): about
    // 3e-5 here, at values up to 0.4.
    EXPECT_EQ(state.lastToken, publishedState.lastToken);
    for (size_t layer = 0; layer < state.hidden.size(); ++layer)
        for (size_t j = 0; j < state.hidden[layer].size(); ++j) {
            EXPECT_NEAR(state.hidden[layer][j], publishedState.hidden[layer][j], 3e-4);
            EXPECT_NEAR(state.cell[layer][j], publishedState.cell[layer][j], 3e-4);
        }
}

// A folder converted before the decoder's matrices were stored as f16 (users have them on disk)
// holds them as published, in f32: its decoder loads them as they are and computes exactly what
// the published weights give, tokens and state.
TEST_F(ParakeetArchive, AFolderWithTheDecoderInF32LoadsAndDecodesAsPublished)
{
    const QString folder = dir.filePath(u"runtime"_s);
    ParakeetArchiveConverter::convert(archive(u"none"_s), folder, {}, {});
    const std::map<QString, StoredTensor> want = expected(u"none"_s);
    std::map<QString, StoredTensor> tensors = readSafetensors(folder + u"/model.safetensors"_s);
    int restored = 0;
    for (auto &[name, tensor] : tensors)
        if (tensor.dtype == u"F16"_s && want.at(name).dtype == u"F32"_s) {
            tensor = want.at(name);
            ++restored;
        }
    ASSERT_EQ(restored, 2 * 2 + 3);
    {
        std::vector<SafetensorsWriter::Entry> entries;
        for (const auto &[name, tensor] : tensors)
            entries.push_back({ name, tensor.dtype, tensor.shape, uint64_t(tensor.bytes.size()) });
        const QString path = folder + u"/model.safetensors"_s;
        ASSERT_TRUE(QFile::remove(path));
        SafetensorsWriter writer(path, entries);
        for (const auto &[name, tensor] : tensors)
            writer.append(std::as_bytes(std::span(tensor.bytes.constData(), size_t(tensor.bytes.size()))));
        writer.finish();
    }

    const QJsonObject config = QJsonDocument::fromJson(readAll(folder + u"/config.json"_s)).object();
    const ParakeetTDTDecoder decoder(SafetensorsFile::open(folder + u"/model.safetensors"_s), config),
        publishedDecoder(SafetensorsFile::open(dir.filePath(u"none.expected"_s)), config);
    const int frames = 40;
    std::vector<float> encoded(size_t(frames) * 64);
    std::mt19937 random(11);
    std::normal_distribution<float> normal;
    for (float &value : encoded)
        value = normal(random);
    ParakeetTDTState state = decoder.freshState(), publishedState = publishedDecoder.freshState();
    const std::vector<int> tokens = decoder.decode(encoded, frames, state);
    EXPECT_FALSE(tokens.empty());
    EXPECT_EQ(tokens, publishedDecoder.decode(encoded, frames, publishedState));
    EXPECT_EQ(state, publishedState);
}

// The matrices stored as 8-bit blocks: the encoder's linear layers and pointwise convolutions
// whose rows are whole blocks; never a bias, a depthwise or subsampling convolution, a norm, the
// attention's position biases or any tensor outside the encoder. Those stored as f16: the LSTM's
// and the joint network's matrices; never a bias, the embedding or an encoder tensor.
TEST(ParakeetArchiveConverter, ChoosesTheMatricesStoredAt8BitsAndAsF16)
{
    const struct
    {
        const char *name;
        std::vector<int64_t> shape;
        bool quantized, half;
    } cases[] = {
        { "encoder.layers.3.feed_forward1.linear1.weight", { 4096, 1024 }, true, false },
        { "encoder.layers.3.self_attn.linear_pos.weight", { 1024, 1024 }, true, false },
        { "encoder.layers.3.conv.pointwise_conv1.weight", { 2048, 1024, 1 }, true, false },
        { "encoder.pre_encode.out.weight", { 1024, 4096 }, true, false },
        { "encoder.layers.3.conv.depthwise_conv.weight", { 1024, 1, 9 }, false, false },
        { "encoder.pre_encode.conv.3.weight", { 256, 256, 1, 1 }, false, false },
        { "encoder.layers.3.self_attn.pos_bias_u", { 8, 128 }, false, false },
        { "encoder.layers.3.feed_forward1.linear1.bias", { 4096 }, false, false },
        { "encoder.layers.3.norm_out.weight", { 1024 }, false, false },
        { "encoder.layers.3.self_attn.linear_q.weight", { 1024, 1000 }, false, false },
        { "joint.enc.weight", { 640, 1024 }, false, true },
        { "joint.pred.weight", { 640, 640 }, false, true },
        { "joint.joint_net.2.weight", { 8198, 640 }, false, true },
        { "joint.joint_net.2.bias", { 8198 }, false, false },
        { "decoder.prediction.dec_rnn.lstm.weight_ih_l0", { 2560, 640 }, false, true },
        { "decoder.prediction.dec_rnn.lstm.weight_hh_l1", { 2560, 640 }, false, true },
        { "decoder.prediction.dec_rnn.lstm.bias_ih_l0", { 2560 }, false, false },
        { "decoder.prediction.embed.weight", { 8193, 640 }, false, false },
    };
    for (const auto &c : cases) {
        const QString name = QString::fromLatin1(c.name);
        EXPECT_EQ(ParakeetArchiveConverter::storesAs8Bit(name, c.shape), c.quantized) << c.name;
        EXPECT_EQ(ParakeetArchiveConverter::storesAsHalf(name, c.shape), c.half) << c.name;
    }
}

// Every damaged or hostile archive is refused with a text naming what is wrong, and leaves no
// folder (nor any staging folder) behind.
TEST_F(ParakeetArchive, ConverterRefusesDamagedArchivesAndLeavesNoFolder)
{
    const std::pair<QString, QString> cases[] = {
        { u"opcode"_s,
            u"model_weights.ckpt's data.pkl has the opcode 0x93 at byte 2, which a weights file has no use for"_s },
        { u"global"_s, u"model_weights.ckpt needs os.system, which a weights file has no use for"_s },
        { u"truncated"_s, u"is no .nemo archive: member model_weights.ckpt declares"_s },
        { u"shape"_s, u"tensor encoder.layers.1.self_attn.linear_v.weight has shape [64, 32], not [64, 64]"_s },
        { u"nan"_s, u"tensor encoder.layers.0.feed_forward1.linear1.weight holds a value that is not finite"_s },
        { u"huge"_s, u"declares 1099511627776 elements, more than its 65536 bytes hold"_s },
        { u"missing"_s, u"model_weights.ckpt lacks joint.pred.weight"_s },
        { u"compressed"_s, u"entry parakeet_micro/data/5 is compressed (method 8)"_s },
        { u"overlap"_s, u"entries parakeet_micro/data/4 and parakeet_micro/data/3 overlap"_s },
        { u"no-decoding"_s, u"model_config.yaml has no decoding section"_s },
        { u"no-tokenizer"_s, u"it holds no tokenizer.model"_s },
        { u"causal-conv"_s, u"encoder.conv_context_size is not null or [4, 4]"_s },
    };
    for (const auto &[variant, text] : cases) {
        SCOPED_TRACE(variant.toStdString());
        const QString path = archive(variant);
        const QString parent = dir.filePath(u"out-"_s + variant);
        try {
            ParakeetArchiveConverter::convert(path, parent + u"/parakeet"_s, {}, {});
            ADD_FAILURE() << "converted";
        } catch (const Error &error) {
            EXPECT_TRUE(error.message().startsWith(path)) << error.message().toStdString();
            EXPECT_TRUE(error.message().contains(text)) << error.message().toStdString();
        }
        EXPECT_EQ(folderEntries(parent), QStringList {});
    }
}

// The micro model in the layout the hub publishes (the same values as the micro archive) and the
// mel filters the archive's preprocessor computes for its sizes.
void writePublished(const QString &folder, const QString &filters, const QString &variant)
{
    QProcess process;
    process.start(u"/usr/bin/python3"_s,
        { test::testsSourceDir() + u"/Platform/Parakeet/reference/write_parakeet_published.py"_s, folder, filters,
            variant });
    ASSERT_TRUE(process.waitForFinished(120000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

QJsonValue at(const QJsonObject &root, const QString &path)
{
    QJsonValue node = root;
    for (const QString &key : path.split(u'.'))
        node = node.toObject().value(key);
    return node;
}

// The published layout of the same weights converts to the archive's runtime folder: the same
// tensors byte for byte under the checkpoint's names, the settings the runtime reads the same,
// the mel filters the preprocessor's own, and the tokenizer's pieces as a SentencePiece model.
TEST_F(ParakeetArchive, PublishedLayoutConvertsToTheArchivesRuntimeFolder)
{
    const QString fromArchive = dir.filePath(u"archive/parakeet"_s);
    ParakeetArchiveConverter::convert(archive(u"none"_s), fromArchive, {}, [] { return false; });
    const QString source = dir.filePath(u"published"_s), filters = dir.filePath(u"mel.f32"_s);
    writePublished(source, filters, u"none"_s);
    const QString folder = dir.filePath(u"converted/parakeet"_s);
    std::vector<double> reported;
    ParakeetArchiveConverter::convertPublished(
        source, folder, [&](double done) { reported.push_back(done); }, [] { return false; });
    EXPECT_EQ(folderEntries(folder),
        (QStringList { u"config.json"_s, u"model.safetensors"_s, u"source.json"_s, u"tokenizer.model"_s }));
    ASSERT_FALSE(reported.empty());
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    EXPECT_EQ(reported.back(), 1.0);

    std::map<QString, StoredTensor> want = readSafetensors(fromArchive + u"/model.safetensors"_s);
    std::map<QString, StoredTensor> got = readSafetensors(folder + u"/model.safetensors"_s);
    // The published file has no featurizer: its window is the runtime's own, its filters computed.
    want.erase(u"preprocessor.featurizer.window"_s);
    ASSERT_EQ(got.count(u"preprocessor.featurizer.fb"_s), 1u);
    const StoredTensor fb = got.extract(u"preprocessor.featurizer.fb"_s).mapped();
    want.erase(u"preprocessor.featurizer.fb"_s);
    EXPECT_EQ(fb.shape, (std::vector<int64_t> { 1, 16, 33 }));
    const std::vector<float> computed = floatsOf(fb);
    const QByteArray reference = readAll(filters);
    ASSERT_EQ(size_t(reference.size()), computed.size() * 4);
    for (size_t i = 0; i < computed.size(); ++i) {
        float value;
        std::memcpy(&value, reference.constData() + i * 4, 4);
        EXPECT_NEAR(computed[i], value, 1e-6f * std::abs(value) + 1e-12f) << "filter value " << i;
    }
    ASSERT_EQ(got.size(), want.size());
    for (const auto &[name, tensor] : want) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_EQ(got.count(name), 1u);
        EXPECT_EQ(got.at(name).dtype, tensor.dtype);
        EXPECT_EQ(got.at(name).shape, tensor.shape);
        EXPECT_EQ(got.at(name).bytes, tensor.bytes);
    }

    const QJsonObject archived = QJsonDocument::fromJson(readAll(fromArchive + u"/config.json"_s)).object();
    const QJsonObject restated = QJsonDocument::fromJson(readAll(folder + u"/config.json"_s)).object();
    for (const QString &path : { u"format"_s, u"preprocessor.sample_rate"_s, u"preprocessor.window_size"_s,
             u"preprocessor.window_stride"_s, u"preprocessor.n_fft"_s, u"preprocessor.features"_s,
             u"preprocessor.normalize"_s, u"preprocessor.window"_s, u"preprocessor.pad_value"_s, u"encoder.feat_in"_s,
             u"encoder.d_model"_s, u"encoder.n_layers"_s, u"encoder.n_heads"_s, u"encoder.conv_kernel_size"_s,
             u"encoder.ff_expansion_factor"_s, u"encoder.subsampling"_s, u"encoder.subsampling_factor"_s,
             u"encoder.subsampling_conv_channels"_s, u"encoder.xscaling"_s, u"encoder.self_attention_model"_s,
             u"encoder.att_context_size"_s, u"encoder.pos_emb_max_len"_s, u"decoder.vocab_size"_s,
             u"decoder.blank_as_pad"_s, u"decoder.prednet.pred_hidden"_s, u"decoder.prednet.pred_rnn_layers"_s,
             u"joint.jointnet.joint_hidden"_s, u"joint.jointnet.encoder_hidden"_s, u"joint.jointnet.activation"_s,
             u"model_defaults.tdt_durations"_s, u"decoding.greedy.max_symbols"_s })
        EXPECT_EQ(at(restated, path), at(archived, path)) << path.toStdString();
    EXPECT_EQ(at(restated, u"encoder.use_bias"_s), QJsonValue(true));
    EXPECT_EQ(at(restated, u"loss.tdt_kwargs.durations"_s), at(archived, u"model_defaults.tdt_durations"_s));

    const ParakeetTokenizer tokenizer(folder + u"/tokenizer.model"_s);
    EXPECT_EQ(tokenizer.pieceCount(), 30);
    // Pieces joined as SentencePiece detokenizes them; a control piece says nothing, a
    // user-defined one is written as it is.
    EXPECT_EQ(tokenizer.decode({ 3, 29, 1, 4 }), u"w0ld w1"_s);
    EXPECT_EQ(tokenizer.decode({ 3, 2 }), u"w0<|nospeech|>"_s);
    EXPECT_EQ(QJsonDocument::fromJson(readAll(folder + u"/source.json"_s)).object().value(u"layout"_s),
        QJsonValue(u"published"_s));
}

// A decoder matrix holding a value f16 cannot (beyond 65504) is kept as published in both
// conversions, the others still narrowed, and the decoder loads the mix.
TEST_F(ParakeetArchive, ADecoderMatrixF16CannotHoldIsKeptAsPublished)
{
    const QString fromArchive = dir.filePath(u"archive/parakeet"_s), source = dir.filePath(u"published"_s);
    ParakeetArchiveConverter::convert(archive(u"wide"_s), fromArchive, {}, {});
    writePublished(source, dir.filePath(u"mel.f32"_s), u"wide"_s);
    const QString fromPublished = dir.filePath(u"converted/parakeet"_s);
    ParakeetArchiveConverter::convertPublished(source, fromPublished, {}, {});
    const std::map<QString, StoredTensor> want = expected(u"wide"_s);
    for (const QString &folder : { fromArchive, fromPublished }) {
        SCOPED_TRACE(folder.toStdString());
        const std::map<QString, StoredTensor> got = readSafetensors(folder + u"/model.safetensors"_s);
        const StoredTensor &wide = got.at(u"joint.pred.weight"_s);
        EXPECT_EQ(wide.dtype, u"F32"_s);
        EXPECT_EQ(wide.bytes, want.at(u"joint.pred.weight"_s).bytes);
        EXPECT_EQ(floatsOf(wide)[7], 70000.0f);
        for (const QString &name : { u"joint.enc.weight"_s, u"decoder.prediction.dec_rnn.lstm.weight_hh_l1"_s })
            expectRoundedToHalf(want.at(name), got.at(name));
        const QJsonObject config = QJsonDocument::fromJson(readAll(folder + u"/config.json"_s)).object();
        const ParakeetTDTDecoder decoder(SafetensorsFile::open(folder + u"/model.safetensors"_s), config);
        const std::vector<float> ones(size_t(decoder.config().predictionWidth), 1.0f);
        EXPECT_EQ(decoder.projectPrediction(ones).size(), size_t(decoder.config().jointWidth));
    }
}

TEST_F(ParakeetArchive, PublishedLayoutConverterRefusesWhatItCannotRunAndLeavesNoFolder)
{
    const std::pair<QString, QString> cases[] = {
        { u"model-type"_s, u"config.json's model_type is \"parakeet_ctc\", not \"parakeet_tdt\""_s },
        { u"blank-first"_s, u"config.json's blank_token_id is not the last of its vocab_size ids"_s },
        { u"bias"_s, u"config.json's encoder_config has attention_bias and convolution_bias unequal"_s },
        { u"missing"_s, u"model.safetensors lacks joint.pred.weight"_s },
        { u"extra"_s,
            u"model.safetensors holds encoder.layers.0.self_attn.gate.weight, which this model has no place "
            u"for"_s },
        { u"shape"_s, u"tensor encoder.layers.1.self_attn.v_proj.weight has shape [64, 32], not [64, 64]"_s },
        { u"nan"_s, u"tensor encoder.layers.0.feed_forward1.linear1.weight holds a value that is not finite"_s },
        { u"pieces"_s, u"tokenizer.json lacks pieces of the vocabulary's 30"_s },
    };
    for (const auto &[variant, text] : cases) {
        SCOPED_TRACE(variant.toStdString());
        const QString source = dir.filePath(u"published-"_s + variant);
        writePublished(source, dir.filePath(variant + u".mel"_s), variant);
        const QString parent = dir.filePath(u"out-"_s + variant);
        try {
            ParakeetArchiveConverter::convertPublished(source, parent + u"/parakeet"_s, {}, {});
            ADD_FAILURE() << "converted";
        } catch (const Error &error) {
            EXPECT_TRUE(error.message().startsWith(source)) << error.message().toStdString();
            EXPECT_TRUE(error.message().contains(text)) << error.message().toStdString();
        }
        EXPECT_EQ(folderEntries(parent), QStringList {});
    }
}

// The resident bytes of this process's mappings of `path`.
qint64 mappedResidentBytes(const QString &path)
{
    QFile smaps(u"/proc/self/smaps"_s);
    if (!smaps.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    static const QRegularExpression mapping(u"\\A[0-9a-f]+-[0-9a-f]+ "_s);
    const QString wanted = QFileInfo(path).canonicalFilePath();
    qint64 total = 0;
    bool inside = false;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        const QString text = QString::fromUtf8(line);
        // A mapping's first line: "<from>-<to> <perms> <offset> <dev> <inode>   <path>".
        if (mapping.match(text).hasMatch())
            inside = text.simplified().section(u' ', 5) == wanted;
        else if (inside && text.startsWith(u"Rss:"_s))
            total += text.simplified().section(u' ', 1, 1).toLongLong() * 1024;
    }
    return total;
}

// Converting holds one tensor at a time, not the file: what it read of the mapped source is
// handed back as it goes, so the mapping's resident bytes stay below the largest tensor's.
TEST_F(ParakeetArchive, AConversionKeepsNoMoreOfItsSourceResidentThanOneTensor)
{
    const QString fromArchive = archive(u"none"_s);
    const QString published = dir.filePath(u"published"_s);
    writePublished(published, dir.filePath(u"mel.f32"_s), u"none"_s);
    // The most a tensor reads: its own bytes in the published file, its storage in the archive.
    qint64 largestStorage = 0, largestTensor = 0;
    {
        const NemoArchive nemo(fromArchive);
        for (const NemoTensor &tensor : nemo.tensors())
            largestStorage = std::max<qint64>(largestStorage, qint64(tensor.storage.size()));
    }
    for (const auto &[name, tensor] : readSafetensors(dir.filePath(u"none.expected"_s)))
        largestTensor = std::max<qint64>(largestTensor, tensor.bytes.size());
    struct Case
    {
        const char *name;
        QString mapped; // the file the converter maps
        qint64 largestRead;
        std::function<void(const QString &, const std::function<void(double)> &)> convert;
    };
    const QList<Case> cases {
        { "training archive", fromArchive, largestStorage,
            [&](const QString &folder, const std::function<void(double)> &progress) {
                ParakeetArchiveConverter::convert(fromArchive, folder, progress, {});
            } },
        { "published layout", published + u"/model.safetensors"_s, largestTensor,
            [&](const QString &folder, const std::function<void(double)> &progress) {
                ParakeetArchiveConverter::convertPublished(published, folder, progress, {});
            } },
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        // The kernel maps up to 64 KiB around each page it reads in.
        const qint64 bound = test.largestRead + 128 * 1024;
        const qint64 size = QFileInfo(test.mapped).size();
        ASSERT_GT(size, bound + bound / 4) << "the fixture can't tell one tensor from the file";
        qint64 most = 0;
        int samples = 0;
        test.convert(dir.filePath(u"resident-%1/parakeet"_s.arg(QLatin1StringView(test.name))), [&](double) {
            most = std::max(most, mappedResidentBytes(test.mapped));
            ++samples;
        });
        EXPECT_GT(samples, 10);
        EXPECT_LE(most, bound) << "of " << size << " bytes";
    }
}

// Run only as the child of the next test: converts the published layout it is given and stops
// for good once its staging folder is being written.
TEST_F(ParakeetArchive, DISABLED_convertsUntilKilled)
{
    const QString source = qEnvironmentVariable("VELMORA_CONVERT_CHILD_SOURCE");
    const QString folder = qEnvironmentVariable("VELMORA_CONVERT_CHILD_FOLDER");
    ASSERT_FALSE(source.isEmpty() || folder.isEmpty());
    int asked = 0;
    ParakeetArchiveConverter::convertPublished(source, folder, {}, [&] {
        if (++asked == 5) {
            std::fputs("converting\n", stdout);
            std::fflush(stdout);
            for (;;)
                QThread::sleep(1);
        }
        return false;
    });
}

// A conversion killed midway leaves its staging folder beside the model's place; the next sweep
// removes it and nothing else there, and the conversion then runs to the end.
TEST_F(ParakeetArchive, AKilledConversionsStagingIsSweptAndNothingElse)
{
    const QString source = dir.filePath(u"published"_s);
    writePublished(source, dir.filePath(u"mel.f32"_s), u"none"_s);
    const QString parent = dir.filePath(u"models"_s);
    const QString folder = parent + u"/parakeet-tdt-0.6b-v3"_s;
    QByteArray output;
    ASSERT_NO_FATAL_FAILURE(test::runUntilKilled({ .test = u"ParakeetArchive.DISABLED_convertsUntilKilled"_s,
                                                     .environment = { { u"VELMORA_CONVERT_CHILD_SOURCE"_s, source },
                                                         { u"VELMORA_CONVERT_CHILD_FOLDER"_s, folder } },
                                                     .awaited = "converting",
                                                     .label = "conversion" },
        output));
    const QStringList killed = QDir(parent).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    ASSERT_EQ(killed.size(), 1) << killed.join(u' ').toStdString();
    EXPECT_TRUE(killed[0].startsWith(u".parakeet-tdt-0.6b-v3-"_s)) << killed[0].toStdString();

    // Names a sweep must leave: other folders' staging, other shapes, a file of the shape, and
    // the installer's downloads.
    const QStringList kept { u".parakeet-tdt-0.6b-v2-Ab12Cd"_s, u".parakeet-tdt-0.6b-v3-Ab12C"_s,
        u"parakeet-tdt-0.6b-v3-Ab12Cd"_s, u".downloads"_s, u"parakeet-tdt-0.6b-v3.damaged"_s };
    for (const QString &name : kept)
        ASSERT_TRUE(QDir(parent).mkpath(name));
    QFile file(parent + u"/.parakeet-tdt-0.6b-v3-Zz99Yy"_s);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    EXPECT_EQ(StagingFolder::sweep(folder), 1);
    QStringList left = QDir(parent).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QStringList expected = kept;
    expected.append(u".parakeet-tdt-0.6b-v3-Zz99Yy"_s);
    std::sort(left.begin(), left.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);

    // A conversion running in this process keeps its staging through a sweep.
    int swept = -1;
    ParakeetArchiveConverter::convertPublished(source, folder, {}, [&] {
        if (swept < 0)
            swept = StagingFolder::sweep(folder);
        return false;
    });
    EXPECT_EQ(swept, 0);
    EXPECT_TRUE(QFileInfo::exists(folder + u"/source.json"_s));
}

// A cancelled conversion stops between tensors or within one and leaves nothing; a folder that
// exists is never written over.
TEST_F(ParakeetArchive, ConverterStopsWhenCancelledAndNeverWritesOverAFolder)
{
    const QString path = archive(u"none"_s);
    for (const int allowed : { 0, 1, 5, 40 }) {
        SCOPED_TRACE(allowed);
        const QString parent = dir.filePath(u"cancelled-%1"_s.arg(allowed));
        int asked = 0;
        EXPECT_THROW(
            ParakeetArchiveConverter::convert(path, parent + u"/parakeet"_s, {}, [&] { return asked++ >= allowed; }),
            CancellationError);
        EXPECT_EQ(folderEntries(parent), QStringList {});
    }
    const QString existing = dir.filePath(u"existing"_s);
    ASSERT_TRUE(QDir().mkpath(existing));
    QFile kept(existing + u"/LICENSE.txt"_s);
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.write("kept");
    kept.close();
    try {
        ParakeetArchiveConverter::convert(path, existing, {}, {});
        ADD_FAILURE() << "converted";
    } catch (const Error &error) {
        EXPECT_TRUE(error.message().contains(u"already exists"_s)) << error.message().toStdString();
    }
    EXPECT_EQ(folderEntries(existing), QStringList { u"LICENSE.txt"_s });
    EXPECT_EQ(folderEntries(dir.path()).filter(u".existing"_s), QStringList {});
}

} // namespace
} // namespace velmora
