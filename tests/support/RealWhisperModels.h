#pragma once

#include "Platform/WhisperRuntime.h"
#include "support/RequiredPeers.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace velmora::test {

// The folder of this machine's models fetched from the model hub for tests, kept across runs and
// clones: $VELMORA_TEST_MODEL_CACHE, else ~/.cache/velmora/models of the account (not of the
// temporary home a test runs in).
QString modelCacheRoot();

// The bytes this process fetched from the model hub into the cache for Whisper, for the run's report.
qint64 fetchedBytes();

// A published Whisper checkpoint as a ggml file the runtime reads.
struct RealWhisperModel
{
    QString name; // "tiny", "base"
    QString path; // the ggml file
    QString repository; // where its weights came from
    QString revision; // the commit they were fetched at
    bool converted = false; // made by the tests' converter from the hub's safetensors
};

// The model `name`, fetched once per machine with the app's own download code (ModelHubClient and
// ModelFileInstaller, checked against the hub's digests): the published ggml file of the app's
// catalogue (`publishedManifest`, absent when it lists none) first; where the hub does not serve
// it, the checkpoint's own repository ("openai/whisper-<name>"),
// converted by tests/Platform/Whisper/reference/convert_hf_to_ggml.py. Absent, with `why`, when
// neither can be had (no network, no numpy). Made once per test program.
std::optional<RealWhisperModel> realWhisperModel(
    const QString &name, const std::optional<WhisperModelManifest> &publishedManifest, QString *why);

} // namespace velmora::test

// Sets `model` (a RealWhisperModel) or ends the test: a failure under CI, where the hub is
// reachable and must serve the model, a skip elsewhere.
#define VELMORA_REQUIRE_REAL_WHISPER(model, name, manifest)                                                            \
    ::velmora::test::RealWhisperModel model;                                                                           \
    do {                                                                                                               \
        QString why_;                                                                                                  \
        const auto found_ = ::velmora::test::realWhisperModel(name, manifest, &why_);                                  \
        if (!found_)                                                                                                   \
            VELMORA_SKIP_OR_FAIL(                                                                                      \
                "the Whisper model " << QString(name).toStdString() << " is not available: " << why_.toStdString());   \
        model = *found_;                                                                                               \
    } while (false)
