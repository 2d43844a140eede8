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

// A published Whisper checkpoint as the ggml file the app converted it into.
struct RealWhisperModel
{
    QString name; // "tiny", "base"
    QString path; // the ggml file
    QString checkpoint; // the folder of the checkpoint's files it was converted from, verified
    QString repository; // where its weights came from
    QString revision; // the commit they were fetched at
};

// The model `name` from its publisher's repository ("openai/whisper-<name>"), fetched once per
// machine and converted by the app's own code (WhisperModelInstall: ModelHubClient and
// ModelFileInstaller checked against the hub's digests, then WhisperCheckpointConverter), with
// the checkpoint kept in the cache (fetched again when it is missing there). A model of the app's
// catalogue comes at the commit the catalogue pins, any other at the commit its main branch names.
// Absent, with `why`, when it can't be had (no network). Made once per test program.
std::optional<RealWhisperModel> realWhisperModel(const QString &name, QString *why);

} // namespace velmora::test

// Sets `model` (a RealWhisperModel) or ends the test: a failure under CI, where the hub is
// reachable and must serve the model, a skip elsewhere.
#define VELMORA_REQUIRE_REAL_WHISPER(model, name)                                                                      \
    ::velmora::test::RealWhisperModel model;                                                                           \
    do {                                                                                                               \
        QString why_;                                                                                                  \
        const auto found_ = ::velmora::test::realWhisperModel(name, &why_);                                            \
        if (!found_)                                                                                                   \
            VELMORA_SKIP_OR_FAIL(                                                                                      \
                "the Whisper model " << QString(name).toStdString() << " is not available: " << why_.toStdString());   \
        model = *found_;                                                                                               \
    } while (false)
