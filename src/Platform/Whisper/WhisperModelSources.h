#pragma once

#include "Platform/WhisperRuntime.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace velmora {

// Where a catalogue model's ggml file is published on the model hub, with the digest and size its
// publisher lists. A source without a valid digest or size is listed (its folder and file name
// are) but never installs: ModelFileInstaller refuses such a manifest, and
// GgmlWhisperRuntime::downloadModel says so before any request is made.
struct WhisperModelSource
{
    QString model; // catalogue id ("base", "small", "large-v3-v20240930")
    WhisperModelManifest manifest;
    // The hub a catalogue file names for its models (a private mirror); empty: the runtime's own.
    QUrl endpoint;

    // Every file of the manifest has a valid digest and a size, and its revision (if any) is a commit.
    bool isVerified() const;

    // The three catalogue models, lightest first; or, when BRINDOVE_WHISPER_CATALOGUE names a
    // readable catalogue file (tests and private mirrors), the models it lists (read once).
    static const QList<WhisperModelSource> &catalogue();
    // Reads a catalogue file: {"endpoint"?, "models": [{"id", "repository", "folder", "file", "sha1",
    // "size"}]}. The endpoint, when given, is an https address, or http on this computer only.
    // Empty, with `error` saying why, when the file is missing or malformed.
    static QList<WhisperModelSource> readCatalogueFile(const QString &path, QString *error);
    // The same for a catalogue's bytes; `path` names the file in `error`.
    static QList<WhisperModelSource> readCatalogue(const QByteArray &bytes, const QString &path, QString *error);
    // The entry for a catalogue id; the earlier id "large-v3" reads as the large model.
    static std::optional<WhisperModelSource> find(const QList<WhisperModelSource> &sources, const QString &model);
};

} // namespace velmora
