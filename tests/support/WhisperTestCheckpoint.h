#pragma once

#include "Platform/Whisper/WhisperModelSources.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

namespace velmora::test {

// A Whisper checkpoint in the hub's transformers layout with random weights: the four files the
// converter reads, by name. One layer each side, width 16, a 30 s window, the multilingual vocabulary (each
// regular token a distinct byte string, some with GPT-2's escaped bytes), F32 weights with one
// F16 and one BF16 tensor. Without `listedFilters` the preprocessor lists no mel filter bank.
QMap<QString, QByteArray> whisperTestCheckpoint(bool listedFilters = true, int melBins = 80);
// Writes the files into `folder`; false when one can't be written.
bool writeCheckpoint(const QString &folder, const QMap<QString, QByteArray> &files);
// Writes the checkpoint into `folder` with its weights file grown to about `weightsBytes` by a
// tensor the converter never reads, streamed to disk (a published model's size costs no memory).
bool writeCheckpoint(const QString &folder, qint64 weightsBytes);
// The weights file's size in the built-in catalogue's listing of `model` ("small": what a first
// launch on most computers downloads); 0 when it lists none.
qint64 catalogueWeightsBytes(const QString &model);
// writeCheckpoint(folder, weightsBytes), listed as the catalogue's `model` from `repository` at a
// pinned commit, each file with its size and SHA-256; none when a file can't be written or read.
std::optional<WhisperModelSource> publishCheckpoint(
    const QString &folder, qint64 weightsBytes, const QString &model, const QString &repository);

} // namespace velmora::test
