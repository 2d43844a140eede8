// Linear layers as the speech models read them: in place as f32 or f16, widened from bf16, or as
// 8-bit blocks, each product the same as the stored matrix's.
#include "Platform/Speech/CheckpointReader.h"

#include "Platform/Async/Errors.h"
#include "Platform/Compute/ComputeKernels.h"
#include "Platform/Speech/SafetensorsFile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
namespace kernels = velmora::compute::kernels;

// A safetensors file built tensor by tensor from raw little-endian bytes.
class TensorFileWriter
{
public:
    void add(const QString &name, const QString &dtype, const QList<qint64> &shape, const QByteArray &bytes)
    {
        QJsonArray dimensions;
        for (const qint64 extent : shape)
            dimensions.append(extent);
        m_header.insert(name,
            QJsonObject { { u"dtype"_s, dtype }, { u"shape"_s, dimensions },
                { u"data_offsets"_s, QJsonArray { qint64(m_data.size()), qint64(m_data.size() + bytes.size()) } } });
        m_data.append(bytes);
    }
    void write(const QString &path) const
    {
        const QByteArray json = QJsonDocument(m_header).toJson(QJsonDocument::Compact);
        const quint64 length = json.size();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char *>(&length), 8);
        file.write(json);
        file.write(m_data);
    }

private:
    QJsonObject m_header;
    QByteArray m_data;
};

QByteArray f32Bytes(const std::vector<float> &values)
{
    return QByteArray(reinterpret_cast<const char *>(values.data()), qsizetype(values.size() * 4));
}

QByteArray bf16Bytes(const std::vector<float> &values)
{
    QByteArray bytes;
    for (const float value : values) {
        const auto bits = std::uint16_t(std::bit_cast<std::uint32_t>(value) >> 16);
        bytes.append(reinterpret_cast<const char *>(&bits), 2);
    }
    return bytes;
}

// Row after row, each block of 32 as an f16 scale (the largest magnitude / 127) and its codes;
// `decoded` gets the values the blocks stand for.
QByteArray q8Bytes(const std::vector<float> &values, int columns, std::vector<float> &decoded)
{
    QByteArray bytes;
    decoded.clear();
    for (size_t start = 0; start < values.size(); start += 32) {
        float largest = 0;
        for (size_t i = start; i < start + 32; ++i)
            largest = std::max(largest, std::abs(values[i]));
        const _Float16 scale = _Float16(largest / 127.0f);
        const auto bits = std::bit_cast<std::uint16_t>(scale);
        bytes.append(reinterpret_cast<const char *>(&bits), 2);
        for (size_t i = start; i < start + 32; ++i) {
            const auto code = std::int8_t(std::lround(values[i] / float(scale)));
            bytes.append(char(code));
            decoded.push_back(float(scale) * float(code));
        }
    }
    EXPECT_EQ(bytes.size(), qsizetype(values.size() / size_t(columns) * size_t(columns / 32 * 34)));
    return bytes;
}

std::vector<float> randomValues(size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> values(count);
    for (float &value : values)
        value = normal(random);
    return values;
}

constexpr int rows = 3, columns = 64;

TEST(CheckpointReader, everyStoredFormOfAMatrixMultipliesAsItsValues)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::vector<float> matrix = randomValues(rows * columns, 1), bias = randomValues(rows, 2);
    std::vector<float> widened;
    for (const float value : matrix)
        widened.push_back(std::bit_cast<float>(std::bit_cast<std::uint32_t>(value) & 0xffff0000u));
    std::vector<float> decoded;
    TensorFileWriter writer;
    writer.add(u"plain.weight"_s, u"F32"_s, { rows, columns, 1 }, f32Bytes(matrix));
    writer.add(u"plain.bias"_s, u"F32"_s, { rows }, f32Bytes(bias));
    writer.add(u"brain.weight"_s, u"BF16"_s, { rows, columns }, bf16Bytes(matrix));
    writer.add(u"packed.weight.q8_0"_s, u"U8"_s, { rows, columns / 32 * 34 }, q8Bytes(matrix, columns, decoded));
    writer.add(u"packed.bias"_s, u"F32"_s, { rows }, f32Bytes(bias));
    writer.write(dir.filePath(u"m.safetensors"_s));
    const auto file = SafetensorsFile::open(dir.filePath(u"m.safetensors"_s));
    const CheckpointReader read(dir.filePath(u"m.safetensors"_s), *file);

    struct Case
    {
        const char *name;
        LinearLayer layer;
        const std::vector<float> &values;
        bool hasBias;
        kernels::Storage storage;
    };
    const Case cases[] = {
        { "f32 in place", read.linear(u"plain"_s, rows, columns, true, 1), matrix, true, kernels::Storage::F32 },
        { "bf16 widened", read.linear(u"brain"_s, rows, columns, false), widened, false, kernels::Storage::F32 },
        { "8-bit blocks", read.linear(u"packed"_s, rows, columns), decoded, true, kernels::Storage::Q8_0 },
    };
    const std::vector<float> input = randomValues(columns, 3);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.layer.weight.storage, c.storage);
        ASSERT_EQ(c.layer.bias.size(), c.hasBias ? size_t(rows) : 0u);
        std::vector<float> output(rows);
        kernels::gemmNT(nullptr, 1, rows, columns, input.data(), columns, c.layer.weight,
            c.hasBias ? c.layer.bias.data() : nullptr, output.data(), rows);
        for (int r = 0; r < rows; ++r) {
            double expected = c.hasBias ? bias[size_t(r)] : 0.0;
            for (int k = 0; k < columns; ++k)
                expected += double(c.values[size_t(r * columns + k)]) * input[size_t(k)];
            EXPECT_NEAR(output[size_t(r)], expected, 1e-4) << r;
        }
    }
}

TEST(CheckpointReader, refusesAPackedMatrixThatDoesNotFitWithItsText)
{
    std::vector<float> decoded;
    QByteArray packed = q8Bytes(randomValues(rows * columns, 4), columns, decoded);
    QByteArray infinite = packed;
    const std::uint16_t inf = 0x7c00;
    std::memcpy(infinite.data() + 34, &inf, 2);
    struct Case
    {
        const char *name;
        QString dtype;
        QList<qint64> shape;
        QByteArray bytes;
        int columns;
        QString text;
    };
    const Case cases[] = {
        { "wrong shape", u"U8"_s, { rows * 2, columns / 64 * 34 }, packed, columns,
            u"tensor m.weight.q8_0 has shape [6, 34], not [3, 68]"_s },
        { "signed bytes", u"I8"_s, { rows, columns / 32 * 34 }, packed, columns,
            u"tensor m.weight.q8_0 is stored as I8, not as U8"_s },
        { "columns no multiple of 32", u"U8"_s, { rows, columns / 32 * 34 }, packed, 48,
            u"tensor m.weight.q8_0 packs 48 columns, no multiple of 32"_s },
        { "infinite scale", u"U8"_s, { rows, columns / 32 * 34 }, infinite, columns,
            u"tensor m.weight.q8_0 holds a scale that is not finite"_s },
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TensorFileWriter writer;
        writer.add(u"m.weight.q8_0"_s, c.dtype, c.shape, c.bytes);
        const QString path = dir.filePath(QString::fromUtf8(c.name));
        writer.write(path);
        const auto file = SafetensorsFile::open(path);
        const CheckpointReader read(path, *file);
        try {
            read.linear(u"m"_s, rows, c.columns, false);
            ADD_FAILURE() << "read";
        } catch (const Error &error) {
            EXPECT_EQ(error.message(), path + u": "_s + c.text);
        }
    }
    // Neither form: the plain name is the one missing.
    TensorFileWriter writer;
    writer.write(dir.filePath(u"empty"_s));
    const auto file = SafetensorsFile::open(dir.filePath(u"empty"_s));
    EXPECT_THROW(
        {
            try {
                CheckpointReader(dir.filePath(u"empty"_s), *file).linear(u"m"_s, rows, columns);
            } catch (const Error &error) {
                EXPECT_TRUE(error.message().endsWith(u"tensor m.weight is missing"_s));
                throw;
            }
        },
        Error);
}

} // namespace VELMORA_UNITY_ID
