#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <stop_token>
#include <vector>

namespace velmora::whisper {

// Writes the ggml model file the runtime reads from a Whisper checkpoint in the hub's
// transformers layout: the magic, the eleven header integers, the mel filter bank (the
// checkpoint's, or computed where it lists none), the regular tokens' bytes (vocab.json through
// GPT-2's byte decoder), then every tensor with its matrices as f16 and the rest as f32.
//
// The weights are read from the memory-mapped safetensors file one slice at a time and the
// mapping's pages are let go after each tensor, so the memory it needs stays near one tensor
// whatever the model's size.
namespace WhisperCheckpointConverter {

// What a checkpoint folder must hold.
const QStringList &checkpointFiles(); // config.json, model.safetensors, preprocessor_config.json, vocab.json

// Every check convert() makes before it writes a byte: the JSON files, the safetensors file
// (its header, and every entry's extent against the file), and each tensor the model needs, its
// type and its shape. Throws WhisperLoadError naming what is wrong.
void check(const QString &folder);

// `folder` holds checkpointFiles(); `output` is created or truncated. `progress` gets the share
// of the weights written, 0 ... 1. Throws WhisperLoadError naming what is wrong with the
// checkpoint or the output, CancellationError when `stop` is asked.
void convert(const QString &folder, const QString &output, const std::function<void(double)> &progress = {},
    std::stop_token stop = {});

// `melBins` × 201 filters of a 400-point FFT at 16 kHz, row-major: Slaney-scale triangles over
// 0–8 kHz with Slaney area normalisation, as the published checkpoints list them.
std::vector<float> melFilters(int melBins);

} // namespace WhisperCheckpointConverter

} // namespace velmora::whisper
