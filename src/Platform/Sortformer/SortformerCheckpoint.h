#pragma once

#include "Platform/Speech/FastConformer.h"
#include "Platform/Speech/LinearLayer.h"

#include <QString>

#include <memory>
#include <vector>

namespace velmora {

// The sizes of a streaming Sortformer checkpoint, as its config.json states them. The published
// model: 128 mel bins, ×8 pre-encode with 256 channels, 17 conformer layers of 512 (8 heads,
// 2048 inner, kernel 9), a projection to 192, 18 post-norm transformer layers (8 heads, 768
// inner) and 4 speakers.
struct SortformerNetworkConfig
{
    int melBins = 128;
    int fftBins = 257;
    int subsamplingChannels = 256;
    int width = 512;
    int layers = 17;
    int heads = 8;
    int feedForward = 2048;
    int convKernel = 9;
    bool xscaling = true;
    int transformerWidth = 192;
    int transformerLayers = 18;
    int transformerHeads = 8;
    int transformerInner = 768;
    int speakers = 4;

    // The encoder's part of these sizes.
    FastConformerConfig encoder() const;
};

// Every tensor of a checkpoint, checked against the config on open: names, types and shapes. The
// matrices are read in place (f32 or f16, or as 8-bit blocks).
struct SortformerCheckpoint
{
    struct TransformerLayer
    {
        LinearLayer query, key, value, output, feedForwardIn, feedForwardOut;
        NormLayer norm1, norm2;
    };

    SortformerNetworkConfig config;
    std::shared_ptr<const SafetensorsFile> file; // the matrices point into its mapping
    std::vector<float> melFilters; // melBins × fftBins

    FastConformerWeights encoder; // the pre-encode and the conformer layers
    LinearLayer projection; // width → transformer width
    std::vector<TransformerLayer> transformer;
    LinearLayer hiddenToHidden, hiddenToSpeakers;

    // Reads config.json and maps model.safetensors in `folder`; throws Error naming the file and
    // what is wrong with it.
    static SortformerCheckpoint open(const QString &folder);
};

} // namespace velmora
