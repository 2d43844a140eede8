#pragma once

#include "Platform/ModelDownloadStatus.h"

#include <QLocale>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace velmora {

class Clock;
class ModelDownloadFollower;
class ParakeetToolkit;
class UserDefaults;

// What the settings row of the on-device Parakeet engine shows of its model.
struct ParakeetModelStatus
{
    enum class Kind { missing, downloading, converting, ready, cancelled, failed };
    Kind kind = Kind::missing;
    QString text; // the line under the switch
    double progress = 0; // 0 ... 1 while downloading or converting
    bool canDownload = false;
    bool canCancel = false;
    friend bool operator==(const ParakeetModelStatus &, const ParakeetModelStatus &) = default;
};

namespace ParakeetModelRules {

// The status line from what the download reported and whether the model is on disk.
ParakeetModelStatus status(
    const ModelDownloadStatus::State &download, bool readyOnDisk, const QLocale &locale = QLocale());
// "312.5 MB", "2.51 GB": decimal units, as download sizes are usually given.
QString bytes(qint64 count, const QLocale &locale = QLocale());
// The line beside the switch while the stored language (as the Language setting stores it;
// empty is Auto) is Auto: recordings then never reach Parakeet, which runs only for a language of
// its own named in that setting. None for a named language.
std::optional<QString> languageNote(const QString &language);

} // namespace ParakeetModelRules

// The on-device Parakeet engine on the Transcription page: the switch that makes the local route
// use it for the languages it knows, and its model's download (size, bytes so far, cancel). The
// switch writes its setting at once; the model also downloads by itself in the background when a
// call that uses it starts, while the call's chunks go to the next engine.
class ParakeetModelFacade final : public QObject
{
    Q_OBJECT

public:
    struct Environment
    {
        // The toolkit a press of Download fetches with; the platform's when empty.
        std::function<std::shared_ptr<ParakeetToolkit>()> toolkit;
        ModelDownloadStatus *download = nullptr; // LocalParakeetToolkit::downloadStatus() when null
        QString root; // where the toolkit keeps the model; its default when empty
        Clock *clock = nullptr; // paces the download's reports; the system's when null
    };

    static QString settingKey(); // "transcription.parakeetLive"

    ParakeetModelFacade(UserDefaults &defaults, Environment environment, QObject *parent = nullptr);
    explicit ParakeetModelFacade(UserDefaults &defaults, QObject *parent = nullptr);
    ~ParakeetModelFacade() override;

    bool enabled() const;
    ParakeetModelStatus status() const { return m_status; }
    // ParakeetModelRules::languageNote of the stored Language setting; follows it.
    std::optional<QString> languageNote() const;
    // Follows `download` and the model folder under `root` in place of the app's (the gallery's
    // samples); `download` must outlive the facade.
    void followDownload(ModelDownloadStatus &download, const QString &root);

public Q_SLOTS:
    void setEnabled(bool enabled);
    // Fetches and prepares the model now, off this thread; nothing when it runs already.
    void download();
    void cancel();
    // Looks at the model folder again (it may have been removed since the last report).
    void refresh();

Q_SIGNALS:
    void enabledChanged();
    void statusChanged();
    void languageNoteChanged();

private:
    void follow();

    UserDefaults &m_defaults;
    Environment m_environment;
    ModelDownloadStatus *m_download;
    std::unique_ptr<ModelDownloadFollower> m_follower;
    ParakeetModelStatus m_status;
    std::thread m_worker;
};

} // namespace velmora
