#pragma once

#include <QString>

namespace velmora::test {

// The sizes of a Sortformer checkpoint the writer makes; the defaults are a micro model.
struct SortformerModelShape
{
    int melBins = 20;
    int channels = 6;
    int width = 32;
    int layers = 2;
    int heads = 4;
    int feedForward = 48;
    int convKernel = 9;
    bool xscaling = true;
    int transformerWidth = 24;
    int transformerLayers = 2;
    int transformerHeads = 2;
    int transformerInner = 40;
    int speakers = 4;
    bool halfMatrices = false; // the matrices as f16, the rest f32

    // The published model's sizes.
    static SortformerModelShape published();
};

// What the writer spoils, for the loader's refusals.
enum class SortformerDamage { none, missingTensor, wrongShape, integerTensor, notFinite };

// Writes config.json and model.safetensors with random weights from `seed` into `folder` (made
// when missing); returns `folder`. Throws std::runtime_error when it cannot write.
QString writeSortformerModel(const QString &folder, unsigned seed, const SortformerModelShape &shape = {},
    SortformerDamage damage = SortformerDamage::none);

} // namespace velmora::test
