#include "ModelDownloadStatusFacade.h"

#include "ChangeCoalescer.h"
#include "ModelDownloadFollower.h"
#include "Platform/PlatformWording.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

QString capitalised(QString text)
{
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

// A reason ends the sentence it is put in: no full stop of its own.
QString clause(QString reason)
{
    reason = reason.trimmed();
    while (reason.endsWith(u'.'))
        reason.chop(1);
    return reason;
}

} // namespace

ModelDownloadStatusFacade::ModelDownloadStatusFacade(
    ModelDownloadStatus &status, QString model, QString meanwhile, QString instead, QObject *parent)
    : QObject(parent)
    , m_status(status)
    , m_model(std::move(model))
    , m_meanwhile(std::move(meanwhile))
    , m_instead(std::move(instead))
{
    m_follower = std::make_unique<ModelDownloadFollower>(m_status, [this] { refresh(); });
    refresh();
}

ModelDownloadStatusFacade::~ModelDownloadStatusFacade() = default;

QString ModelDownloadStatusFacade::describe(const ModelDownloadStatus::State &state, const QString &model,
    const QString &meanwhile, const QString &instead, const QLocale &locale)
{
    using Phase = ModelDownloadStatus::Phase;
    const auto size = [&](qint64 bytes) { return locale.formattedDataSize(bytes, 0, QLocale::DataSizeSIFormat); };
    switch (state.phase) {
    case Phase::idle:
    case Phase::ready:
        return {};
    case Phase::checking:
        return u"Checking "_s + model + u"… "_s + meanwhile;
    case Phase::downloading: {
        if (state.checkingDownload)
            return u"Checking the download of "_s + model + u"… "_s + meanwhile;
        const QString amount = state.totalBytes
            ? QString(size(std::min(state.receivedBytes, *state.totalBytes)) + u" of "_s + size(*state.totalBytes))
            : QString(size(state.receivedBytes) + u" so far"_s);
        return u"Downloading "_s + model + u": "_s + amount + u". "_s + meanwhile;
    }
    case Phase::converting:
        return u"Preparing "_s + model + u" for "_s + PlatformWording::thisComputer() + u"… "_s + meanwhile;
    case Phase::cancelled:
        return u"The download of "_s + model + u" was cancelled. "_s + meanwhile;
    // Neither becomes ready by waiting: no "until". Why is for the log (a downloader's codes and
    // technical details, a tensor's name).
    case Phase::failed:
        return capitalised(model) + u" couldn't be downloaded. "_s + instead;
    case Phase::unusable:
        return capitalised(model) + u" on "_s + PlatformWording::thisComputer()
            + u" is damaged, so it can't be used. "_s + instead;
    }
    return {};
}

void ModelDownloadStatusFacade::setRetry(std::function<void()> retry)
{
    m_retry = std::move(retry);
    refresh();
}

void ModelDownloadStatusFacade::setFailureInOwnWords(bool ownWords)
{
    m_failureInOwnWords = ownWords;
    refresh();
}

void ModelDownloadStatusFacade::retry()
{
    if (canRetry())
        m_retry();
}

void ModelDownloadStatusFacade::refresh()
{
    const ModelDownloadStatus::State state = m_status.state();
    using Phase = ModelDownloadStatus::Phase;
    PropertyBatch batch;
    batch.set(m_shown, state.phase != Phase::idle && state.phase != Phase::ready);
    batch.set(m_text,
        m_failureInOwnWords && state.phase == Phase::failed ? QString(clause(state.reason) + u". "_s + m_instead)
                                                            : describe(state, m_model, m_meanwhile, m_instead));
    batch.set(m_failed, state.phase == Phase::failed || state.phase == Phase::unusable);
    batch.set(m_canRetry, bool(m_retry) && (state.phase == Phase::failed || state.phase == Phase::cancelled));
    batch.set(m_fraction,
        state.phase == Phase::converting ? std::clamp(state.conversion, 0.0, 1.0)
            : state.phase == Phase::downloading && !state.checkingDownload && state.totalBytes && *state.totalBytes > 0
            ? std::clamp(double(state.receivedBytes) / double(*state.totalBytes), 0.0, 1.0)
            : -1.0);
}

} // namespace velmora
