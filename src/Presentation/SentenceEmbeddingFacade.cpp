/*
 * Turns the state of the sentence-embedding model's download into the line, fraction and retry
 * flag that settings show. A follower calls follow() as reports come in; it reads the current
 * state, has the rules build a status from it and signals only when that differs from the last
 * one. retry() goes the other way and starts another attempt in the facade's own task scope, whose
 * progress comes back through the same download status.
 */
#include "Presentation/SentenceEmbeddingFacade.h"

#include "AI/SentenceEmbeddingSetup.h"
#include "Platform/PlatformWording.h"
#include "Platform/TextEmbedding/SentenceEmbeddingModel.h"
#include "Presentation/ModelDownloadFollower.h"
#include "Presentation/ParakeetModelFacade.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

const QString byWords = u"Until then, skills and past calls are matched by their words."_s;

} // namespace

SentenceEmbeddingStatus SentenceEmbeddingRules::status(
    const ModelDownloadStatus::State &state, qint64 modelBytes, const QLocale &locale)
{
    using Phase = ModelDownloadStatus::Phase;
    using Kind = SentenceEmbeddingStatus::Kind;
    // The size the download reports wins; the given model size stands in until there is one.
    const qint64 total = state.totalBytes.value_or(modelBytes);
    switch (state.phase) {
    case Phase::idle:
        return { Kind::waiting,
            u"Downloads by itself when Brindove first needs it (%1). "_s.arg(
                ParakeetModelRules::bytes(modelBytes, locale))
                + byWords,
            -1, false };
    case Phase::checking:
        return { Kind::downloading, u"Checking the model… "_s + byWords, -1, false };
    case Phase::downloading:
    case Phase::converting: {
        if (state.checkingDownload)
            return { Kind::downloading, u"Checking the download… "_s + byWords, -1, false };
        // Capped at the total, so the line never shows more than the whole and the fraction stays
        // at most 1: 120 received of 100 gives 100 of 100 and 1.0. A total of zero gives -1
        // instead of a division by zero.
        const qint64 received = std::min(state.receivedBytes, total);
        return { Kind::downloading,
            u"Downloading: %1 of %2. "_s.arg(
                ParakeetModelRules::bytes(received, locale), ParakeetModelRules::bytes(total, locale))
                + byWords,
            total > 0 ? double(received) / double(total) : -1, false };
    }
    case Phase::ready:
        return { Kind::ready,
            u"Ready. Skills and past calls are matched by meaning, on "_s + PlatformWording::thisComputer() + u"."_s,
            -1, false };
    case Phase::cancelled:
        return { Kind::failed, u"The download stopped. Skills and past calls are matched by their words."_s, -1, true };
    case Phase::failed:
        return { Kind::failed,
            u"The model couldn't be downloaded. "_s + state.reason
                + u" Skills and past calls are matched by their words meanwhile."_s,
            -1, true };
    // Unlike a stopped or failed download, this offers no retry, so retry() does nothing in this
    // state.
    case Phase::unusable:
        return { Kind::failed,
            u"The model on "_s + PlatformWording::thisComputer()
                + u" can't be read. Skills and past calls are matched by their words."_s,
            -1, false };
    }
    return {};
}

SentenceEmbeddingFacade::SentenceEmbeddingFacade(
    ModelDownloadStatus &status, std::function<void(TaskScope &)> retry, QObject *parent)
    : QObject(parent)
    , m_download(status)
    , m_retry(std::move(retry))
{
    if (!m_retry)
        m_retry = [](TaskScope &tasks) {
            tasks.spawn([](TaskContext context) -> QCoro::Task<void> {
                co_await SentenceEmbeddingSetup::ensureReady(context);
            });
        };
    // Reports come from the download's worker, one for every few kilobytes: read whole here, a few
    // times a second at most.
    m_follower = std::make_unique<ModelDownloadFollower>(m_download, [this] { follow(); });
    // Reads the state once at the start, so that status() is right before the first report comes.
    follow();
}

SentenceEmbeddingFacade::~SentenceEmbeddingFacade()
{
    // Closed first, while the members a running attempt may rely on still exist.
    m_tasks.close();
}

void SentenceEmbeddingFacade::retry()
{
    if (m_status.canRetry)
        m_retry(m_tasks);
}

void SentenceEmbeddingFacade::follow()
{
    const SentenceEmbeddingStatus next
        = SentenceEmbeddingRules::status(m_download.state(), SentenceEmbeddingModel::manifest().totalSize());
    // The comparison covers the text, fraction and retry flag, so a report that changes none of
    // them causes no redraw.
    if (next == m_status)
        return;
    m_status = next;
    Q_EMIT statusChanged();
}

} // namespace velmora

#include "moc_SentenceEmbeddingFacade.cpp"
