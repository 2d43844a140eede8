#pragma once

#include "Platform/WhisperRuntime.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace velmora {

// Where a catalogue model is published on the model hub, with the digests and sizes its publisher
// lists: either a checkpoint in the hub's transformers layout at a pinned commit, which the app
// converts into the runtime's ggml file after the download, or a ggml file ready to load. A
// source without a valid digest or size is listed (its folder and file names are) but never
// installs: ModelFileInstaller refuses such a manifest, and GgmlWhisperRuntime::downloadModel
// says so before any request is made.
struct WhisperModelSource
{
    enum class Format { ggml, checkpoint };

    QString model; // catalogue id ("base", "small", "large-v3-v20240930")
    Format format = Format::ggml;
    // The files downloaded: the ggml file, or the checkpoint's files (WhisperCheckpointConverter).
    WhisperModelManifest manifest;
    // The hub a catalogue file names for its models (a private mirror); empty: the runtime's own.
    QUrl endpoint;
    // What converting a checkpoint writes at most, where the catalogue states it; 0: unstated.
    qint64 convertedSize = 0;

    // The room a checkpoint's conversion takes beside its download: the stated figure, else a
    // bound from the download's sizes (each weight, 16 bits at the least, written as 32 bits at
    // the most, with every token of the vocabulary file and the largest mel filter bank). 0 for a
    // ggml file, which needs no conversion.
    qint64 conversionBytes() const;
    // The room a first install takes on one disk before its first byte: every file as
    // ModelFileInstaller reserves it, and the conversion.
    qint64 roomToInstall() const;

    // Every file of the manifest has a valid digest and a size, and its revision (if any) is a
    // commit; a checkpoint is pinned at a commit and lists exactly the files the converter reads.
    bool isVerified() const;

    // The three catalogue models, lightest first; or, when BRINDOVE_WHISPER_CATALOGUE names a
    // readable catalogue file (tests and private mirrors), the models it lists (read once).
    static const QList<WhisperModelSource> &catalogue();
    // Reads a catalogue file: {"endpoint"?, "models": [...]}, each model either a ggml file,
    // {"id", "repository", "folder", "file", "sha1", "size"}, or a checkpoint, {"id", "repository",
    // "folder", "revision" (a 40-hex commit), "checkpoint": [{"path", "size", "sha256" or
    // "gitBlobSha1"}], "convertedSize"?} naming each file the converter reads once. The endpoint, when given, is an
    // https address, or http on this computer only. Empty, with `error` saying why, when the file
    // is missing or malformed.
    static QList<WhisperModelSource> readCatalogueFile(const QString &path, QString *error);
    // The same for a catalogue's bytes; `path` names the file in `error`.
    static QList<WhisperModelSource> readCatalogue(const QByteArray &bytes, const QString &path, QString *error);
    // The entry for a catalogue id; the earlier id "large-v3" reads as the large model.
    static std::optional<WhisperModelSource> find(const QList<WhisperModelSource> &sources, const QString &model);
};

} // namespace velmora
