#include "Platform/Speech/CheckpointReader.h"

#include "Platform/Async/Errors.h"

#include <QStringList>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

using namespace Qt::StringLiterals;

namespace velmora {

namespace kernels = compute::kernels;

namespace {

QString shapeText(const QList<qint64> &shape)
{
    QStringList parts;
    for (const qint64 dimension : shape)
        parts.append(QString::number(dimension));
    return u"["_s + parts.join(u", "_s) + u"]"_s;
}

constexpr int q8Block = 32;
constexpr int q8BlockBytes = 2 + q8Block;

} // namespace

CheckpointReader::CheckpointReader(QString path, const SafetensorsFile &file)
    : m_path(std::move(path))
    , m_tensors(file.tensors())
{ }

void CheckpointReader::fail(const QString &what) const
{
    throw Error(u"%1: %2"_s.arg(m_path, what));
}

const TensorView *CheckpointReader::find(const QString &name) const
{
    const auto found = m_tensors.constFind(name);
    return found == m_tensors.constEnd() ? nullptr : &*found;
}

const TensorView &CheckpointReader::tensor(const QString &name, const QList<qint64> &shape) const
{
    const auto found = m_tensors.constFind(name);
    if (found == m_tensors.constEnd())
        fail(u"tensor %1 is missing"_s.arg(name));
    if (found->shape != shape)
        fail(u"tensor %1 has shape %2, not %3"_s.arg(name, shapeText(found->shape), shapeText(shape)));
    if (found->dtype != u"F32" && found->dtype != u"F16" && found->dtype != u"BF16")
        fail(u"tensor %1 is stored as %2, not as floats"_s.arg(name, found->dtype));
    return *found;
}

std::vector<float> CheckpointReader::floats(const QString &name, const QList<qint64> &shape) const
{
    std::vector<float> values = *tensor(name, shape).floats();
    for (const float value : values)
        if (!std::isfinite(value))
            fail(u"tensor %1 holds a value that is not finite"_s.arg(name));
    return values;
}

LinearLayer CheckpointReader::linear(const QString &module, int rows, int columns, bool bias, int trailingOnes) const
{
    LinearLayer result;
    result.rows = rows;
    result.columns = columns;
    const QString name = module + u".weight"_s, packedName = name + u".q8_0"_s;
    if (!m_tensors.contains(name) && m_tensors.contains(packedName)) {
        const TensorView &view = *m_tensors.constFind(packedName);
        if (columns % q8Block != 0)
            fail(u"tensor %1 packs %2 columns, no multiple of 32"_s.arg(packedName).arg(columns));
        const QList<qint64> shape { rows, qint64(columns) / q8Block * q8BlockBytes };
        if (view.shape != shape)
            fail(u"tensor %1 has shape %2, not %3"_s.arg(packedName, shapeText(view.shape), shapeText(shape)));
        if (view.dtype != u"U8")
            fail(u"tensor %1 is stored as %2, not as U8"_s.arg(packedName, view.dtype));
        // A block's scale is the only part that can be other than a number.
        for (qint64 block = 0; block < view.byteCount / q8BlockBytes; ++block) {
            std::uint16_t bits;
            std::memcpy(&bits, view.data + block * q8BlockBytes, 2);
            if (!std::isfinite(float(std::bit_cast<_Float16>(bits))))
                fail(u"tensor %1 holds a scale that is not finite"_s.arg(packedName));
        }
        result.weight = { view.data, kernels::Storage::Q8_0, size_t(columns) };
    } else {
        QList<qint64> shape { rows, columns };
        for (int one = 0; one < trailingOnes; ++one)
            shape.append(1);
        const TensorView &view = tensor(name, shape);
        if (view.dtype == u"F32") {
            result.weight = { view.data, kernels::Storage::F32, size_t(columns) };
        } else if (view.dtype == u"F16") {
            result.weight = { view.data, kernels::Storage::F16, size_t(columns) };
        } else {
            auto widened = std::make_shared<std::vector<float>>(*view.floats());
            result.weight = { widened->data(), kernels::Storage::F32, size_t(columns) };
            result.owned = std::move(widened);
        }
    }
    if (bias)
        result.bias = floats(module + u".bias"_s, { rows });
    return result;
}

NormLayer CheckpointReader::norm(const QString &module, int width) const
{
    return { floats(module + u".weight"_s, { width }), floats(module + u".bias"_s, { width }) };
}

} // namespace velmora
