/*
 * Follows ensureReady from a launch without the model to one that finds it installed. Targets
 * carries the install folder, the hub address and the objects to update: the embedder receives the
 * model, the index is built again with it, and the status tells what happened. The tests swap the
 * hub or single targets between runs and read the result from those shared objects. A local mirror
 * serves the published files, so downloads, checksums and request counts can be checked without
 * the public hub.
 */
#include "AI/SentenceEmbeddingSetup.h"
#include "AI/BundledSkillEmbeddingIndex.h"
#include "Platform/ModelDownloadStatus.h"
#include "Platform/ModelFileInstaller.h"
#include "Platform/SentenceEmbedding.h"
#include "Platform/TextEmbedding/SentenceEmbeddingModel.h"

#include "support/ModelHubMirror.h"
#include "support/PublishedSentenceModel.h"
#include "support/RunAsync.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>

using namespace Qt::StringLiterals;

namespace velmora {
namespace {

using Phase = ModelDownloadStatus::Phase;

// The id doubles as the name, so the text to rank by comes from the id and the description.
BundledSkill skill(const QString &id, const QString &description)
{
    BundledSkill made;
    made.id = id;
    made.name = id;
    made.description = description;
    return made;
}

// The mirror is given the manifest's own file list, so it serves what the installer will ask for.
QStringList paths()
{
    QStringList listed;
    for (const WhisperModelFile &file : SentenceEmbeddingModel::manifest().files)
        listed.append(file.path);
    return listed;
}

// Launch without the model and without a hub: the index is built empty and skills rank by words,
// Settings says the download failed; once the hub answers, Try again brings the model down through
// the installer, the embedder takes it and the index is built again with it.
TEST(SentenceEmbeddingSetup, OfflineKeepsTheWordFallbackAndTryAgainPutsTheModelToUse)
{
    VELMORA_REQUIRE_SENTENCE_MODEL(published);
    QTemporaryDir root;
    const QList<BundledSkill> library { skill(u"pricing-strategist"_s, u"Reason about price from value delivered."_s),
        skill(u"stress-test"_s, u"Test a plan against the scenarios most likely to break it."_s) };
    // Made without a model, so hasEmbedding() is false until ensureReady hands one over. It is
    // shared with Targets, which is how the test sees the change.
    auto embedder = std::make_shared<NLSkillTextEmbedder>(std::unique_ptr<SentenceEmbedding>());
    BundledSkillEmbeddingIndexStore index(nullptr);
    index.ensureBuilt(library);
    // Building without an embedder is not an error: the index ends up with no vectors and the
    // callers rank by words.
    ASSERT_EQ(index.status().vectorCount, 0);
    ModelDownloadStatus status;

    test::ModelHubMirror mirror;
    const QUrl endpoint = mirror.url();
    // The address is taken while the mirror runs and the mirror is stopped afterwards: a
    // well-formed URL at which nothing answers any more.
    mirror.stop();
    const SentenceEmbeddingSetup::Targets targets { .root = root.path(),
        .endpoint = endpoint,
        .embedder = embedder,
        .index = &index,
        .library = [library] { return library; },
        .status = &status };
    test::runAsync(SentenceEmbeddingSetup::ensureReady(TaskContext(), targets));
    // The failure arrives through the status, as a phase and a sentence for the user; ensureReady
    // itself returns normally to the test.
    EXPECT_EQ(status.state().phase, Phase::failed);
    EXPECT_EQ(status.state().reason, u"The model hub couldn't be reached."_s);
    EXPECT_FALSE(embedder->hasEmbedding());
    EXPECT_FALSE(SentenceEmbeddingModel::isInstalled(root.path()));
    EXPECT_TRUE(index.rank(u"what should it cost"_s, library, 5).isEmpty());

    test::ModelHubMirror hub;
    hub.serve(
        SentenceEmbeddingModel::manifest().repository, SentenceEmbeddingModel::manifest().revision, published, paths());
    // The copy points to the same folder, embedder, index and status, and only the endpoint
    // changes, as when the user tries again in the same session.
    SentenceEmbeddingSetup::Targets again = targets;
    again.endpoint = hub.url();
    // Reported on the download's worker.
    std::mutex receivedLock;
    QList<qint64> received;
    // Connected without a context object, so the lambda runs in the thread that emits the signal.
    // That is why the list has its own lock.
    QObject::connect(&status, &ModelDownloadStatus::changed, [&] {
        const ModelDownloadStatus::State state = status.state();
        const std::lock_guard guard(receivedLock);
        // Reports made while a download is being checked are left out, so the list holds transfer
        // progress alone.
        if (state.phase == Phase::downloading && !state.checkingDownload)
            received.append(state.receivedBytes);
    });
    // The real model files are copied and checked here, hence the longer time limit than in the
    // offline run.
    test::runAsync(SentenceEmbeddingSetup::ensureReady(TaskContext(), again), std::chrono::minutes(5));
    EXPECT_EQ(status.state().phase, Phase::ready);
    EXPECT_TRUE(SentenceEmbeddingModel::isInstalled(root.path()));
    EXPECT_TRUE(embedder->hasEmbedding());
    // One vector for each of the two library skills: the index that was built empty has been built
    // again.
    EXPECT_EQ(index.status().vectorCount, 2);
    const QList<BundledSkillEmbeddingIndexStore::Hit> hits
        = index.rank(u"how much should we charge for the premium tier?"_s, library, 5);
    ASSERT_FALSE(hits.isEmpty());
    EXPECT_EQ(hits.first().skill.id, u"pricing-strategist"_s);
    EXPECT_EQ(status.state().totalBytes, SentenceEmbeddingModel::manifest().totalSize());
    // This guard is held to the end of the test. The last launch below must therefore report to
    // another status: a change of this one on a worker would wait for the lock in the lambda while
    // runAsync waits for the worker.
    const std::lock_guard guard(receivedLock);
    ASSERT_FALSE(received.isEmpty());
    // The last progress report has to reach the full size, so a progress bar fed by it ends at
    // 100%.
    EXPECT_EQ(received.last(), SentenceEmbeddingModel::manifest().totalSize());

    // Installed: the next launch finds it at once, with no request.
    const int requests = hub.requestCount();
    ModelDownloadStatus next;
    SentenceEmbeddingSetup::Targets launch = again;
    launch.status = &next;
    // An empty embedder stands for a new process: the model has to come from the installed folder
    // and not from the earlier run.
    launch.embedder = std::make_shared<NLSkillTextEmbedder>(std::unique_ptr<SentenceEmbedding>());
    test::runAsync(SentenceEmbeddingSetup::ensureReady(TaskContext(), launch));
    EXPECT_EQ(next.state().phase, Phase::ready);
    EXPECT_TRUE(launch.embedder->hasEmbedding());
    EXPECT_EQ(hub.requestCount(), requests);
}

// A file that is not the published one is refused: nothing installed, no model in use.
TEST(SentenceEmbeddingSetup, AFileThatIsNotThePublishedOneIsNotKept)
{
    // The files are copied to a folder of their own before one is altered, because the published
    // folder is shared with other tests.
    VELMORA_REQUIRE_SENTENCE_MODEL(published);
    QTemporaryDir forged;
    for (const QString &path : paths()) {
        // Manifest paths may contain subfolders, and QFile::copy does not create them.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(forged.filePath(path)).path()));
        ASSERT_TRUE(QFile::copy(QDir(published).filePath(path), forged.filePath(path)));
    }
    QFile config(forged.filePath(u"config.json"_s));
    // ReadWrite keeps the existing content, where WriteOnly alone would empty the file.
    ASSERT_TRUE(config.open(QIODevice::ReadWrite));
    config.seek(10);
    // Overwrites a single byte in place. The file keeps its size, so a check of sizes would let it
    // pass and the checksum has to catch it.
    config.write("X");
    config.close();
    test::ModelHubMirror hub;
    // Served under the right repository, revision and paths, so nothing but the content tells the
    // forged file apart.
    hub.serve(SentenceEmbeddingModel::manifest().repository, SentenceEmbeddingModel::manifest().revision, forged.path(),
        paths());
    QTemporaryDir root;
    ModelDownloadStatus status;
    BundledSkillEmbeddingIndexStore index(nullptr);
    // library is left empty: a refused download is expected to end before the skills are needed.
    const SentenceEmbeddingSetup::Targets targets { .root = root.path(),
        .endpoint = hub.url(),
        .embedder = std::make_shared<NLSkillTextEmbedder>(std::unique_ptr<SentenceEmbedding>()),
        .index = &index,
        .library = {},
        .status = &status };
    test::runAsync(SentenceEmbeddingSetup::ensureReady(TaskContext(), targets), std::chrono::minutes(5));
    EXPECT_EQ(status.state().phase, Phase::failed);
    EXPECT_EQ(status.state().reason, u"The download didn't match its published checksum, so it wasn't kept."_s);
    EXPECT_FALSE(targets.embedder->hasEmbedding());
    // One bad file rejects the whole model: the files that were correct don't count as an
    // installation either.
    EXPECT_FALSE(SentenceEmbeddingModel::isInstalled(root.path()));
}

} // namespace
} // namespace velmora
