#pragma once

#include "Platform/ModelDownloadStatus.h"

#include <QLocale>
#include <QObject>
#include <QProperty>
#include <QString>

#include <functional>
#include <memory>

namespace velmora {

class ModelDownloadFollower;

// What views show of one on-device model's download: whether there is anything to say, the
// sentence (its bytes while it comes down, its preparation, that it failed, or that the model on
// disk cannot be used, each with what transcribes meanwhile) and the completed fraction. Follows a
// ModelDownloadStatus (ModelDownloadFollower: a few times a second while only its bytes move);
// any engine with a downloadable model can put one over its own status.
class ModelDownloadStatusFacade final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged BINDABLE bindableShown)
    Q_PROPERTY(QString text READ text NOTIFY textChanged BINDABLE bindableText)
    Q_PROPERTY(bool failed READ failed NOTIFY failedChanged BINDABLE bindableFailed)
    Q_PROPERTY(double fraction READ fraction NOTIFY fractionChanged BINDABLE bindableFraction)
    Q_PROPERTY(bool canRetry READ canRetry NOTIFY canRetryChanged BINDABLE bindableCanRetry)

public:
    // `model` names the model in a sentence ("the Granite English speech model"); `meanwhile`
    // says what transcribes until it is ready, and `instead` what transcribes in place of a model
    // that failed to come down or can't be used, each as a sentence of its own. `status` must outlive the facade.
    ModelDownloadStatusFacade(
        ModelDownloadStatus &status, QString model, QString meanwhile, QString instead, QObject *parent = nullptr);
    ~ModelDownloadStatusFacade() override;

    bool shown() const { return m_shown.value(); }
    QBindable<bool> bindableShown() const { return &m_shown; }
    // Empty while nothing is shown.
    QString text() const { return m_text.value(); }
    QBindable<QString> bindableText() const { return &m_text; }
    // The download failed or the model cannot be used.
    bool failed() const { return m_failed.value(); }
    QBindable<bool> bindableFailed() const { return &m_failed; }
    // 0 ... 1 while downloading with a known size or converting; -1 otherwise.
    double fraction() const { return m_fraction.value(); }
    QBindable<double> bindableFraction() const { return &m_fraction; }

    // The failure's reason is a whole sentence of the downloader's, for a person: shown as it is
    // (before what transcribes instead) rather than left to the log.
    void setFailureInOwnWords(bool ownWords);

    // A download that failed or was cancelled can be started again with `retry` (none: it can't
    // from here). A model on disk that can't be used is not fixed by downloading it again.
    void setRetry(std::function<void()> retry);
    bool canRetry() const { return m_canRetry.value(); }
    QBindable<bool> bindableCanRetry() const { return &m_canRetry; }
    // Starts the download again when canRetry(); nothing otherwise.
    Q_SLOT void retry();

    // The sentence for a state; empty for idle. Why a download failed or a model on disk can't be
    // used (a downloader's codes, a tensor's name, a file's) is for the log: the sentence says only
    // that it failed or is damaged.
    static QString describe(const ModelDownloadStatus::State &state, const QString &model, const QString &meanwhile,
        const QString &instead, const QLocale &locale = QLocale());

Q_SIGNALS:
    void shownChanged();
    void textChanged();
    void failedChanged();
    void fractionChanged();
    void canRetryChanged();

private:
    void refresh();

    ModelDownloadStatus &m_status;
    std::unique_ptr<ModelDownloadFollower> m_follower;
    const QString m_model;
    const QString m_meanwhile;
    const QString m_instead;
    std::function<void()> m_retry;
    bool m_failureInOwnWords = false;

    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        ModelDownloadStatusFacade, bool, m_shown, false, &ModelDownloadStatusFacade::shownChanged)
    Q_OBJECT_BINDABLE_PROPERTY(ModelDownloadStatusFacade, QString, m_text, &ModelDownloadStatusFacade::textChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        ModelDownloadStatusFacade, bool, m_failed, false, &ModelDownloadStatusFacade::failedChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        ModelDownloadStatusFacade, double, m_fraction, -1.0, &ModelDownloadStatusFacade::fractionChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        ModelDownloadStatusFacade, bool, m_canRetry, false, &ModelDownloadStatusFacade::canRetryChanged)
};

} // namespace velmora
