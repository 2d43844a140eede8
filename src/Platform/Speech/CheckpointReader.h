#pragma once

#include "Platform/Speech/LinearLayer.h"
#include "Platform/Speech/SafetensorsFile.h"

#include <QList>
#include <QString>

#include <vector>

namespace velmora {

// Named tensors of a mapped checkpoint, each checked for its shape and type as it is taken; every
// refusal throws Error starting with the file's path.
class CheckpointReader
{
public:
    CheckpointReader(QString path, const SafetensorsFile &file);

    const QString &path() const { return m_path; }
    bool contains(const QString &name) const { return m_tensors.contains(name); }
    // The tensor as stored, unchecked; null when there is none.
    const TensorView *find(const QString &name) const;
    // A tensor of `shape` stored as F32, F16 or BF16.
    const TensorView &tensor(const QString &name, const QList<qint64> &shape) const;
    // Its values widened to f32, every one finite.
    std::vector<float> floats(const QString &name, const QList<qint64> &shape) const;
    // `<module>.weight`, rows × columns then `trailingOnes` extents of 1, read in place as F32 or
    // F16 (BF16 widened once), or else `<module>.weight.q8_0`: U8 [rows, columns / 32 · 34], per row
    // blocks of an f16 scale and 32 int8 codes. `bias` takes `<module>.bias` [rows] as well.
    LinearLayer linear(const QString &module, int rows, int columns, bool bias = true, int trailingOnes = 0) const;
    NormLayer norm(const QString &module, int width) const;

    [[noreturn]] void fail(const QString &what) const;

private:
    QString m_path;
    const QMap<QString, TensorView> &m_tensors;
};

} // namespace velmora
