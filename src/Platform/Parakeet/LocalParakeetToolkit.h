#pragma once

#include "Platform/ModelHubClient.h"
#include "Platform/ParakeetToolkit.h"

#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

namespace velmora {

class ModelDownloadStatus;
class SerialExecutor;

// The toolkit on this machine's CPU. The model is the hub's training archive of Parakeet TDT
// 0.6B v3, fetched into the toolkit's own folder under the user's data folder, checked whole
// against the SHA-256 the hub lists for it, converted once into the runtime's folder (8-bit
// encoder) and kept there with its licence notice; the archive is then removed. Every call
// blocks its caller, as the interface says.
class LocalParakeetToolkit final : public ParakeetToolkit
{
public:
    // Turns the archive (a .nemo file, or a folder of publishedFiles()) into the runtime's folder
    // (written beside it and renamed into place).
    // `progress` gets 0 ... 1; a true `cancelled` asks it to stop. Throws Error.
    using Convert = std::function<void(const QString &archive, const QString &folder,
        const std::function<void(double)> &progress, const std::function<bool()> &cancelled)>;

    struct Options
    {
        QString root; // defaultRoot() when empty
        QUrl hubEndpoint; // ModelHubClient::defaultEndpoint() when empty
        ModelDownloadStatus *status = nullptr; // downloadStatus() when null
        Convert convert; // archiveConverter() when empty
        int threads = 0; // the model's compute threads; half the machine's (at most 8) when 0
    };

    LocalParakeetToolkit();
    explicit LocalParakeetToolkit(Options options);
    ~LocalParakeetToolkit() override;
    Q_DISABLE_COPY_MOVE(LocalParakeetToolkit)

    // Where the app's toolkit reports its model's download; never destroyed.
    static ModelDownloadStatus &downloadStatus();
    static QString repository(); // "nvidia/parakeet-tdt-0.6b-v3"
    static QString archiveName(); // "parakeet-tdt-0.6b-v3.nemo"
    // The files of the layout the hub serves the same weights in when it has no archive.
    static QStringList publishedFiles();
    // <user data>/Brindove/Parakeet
    static QString defaultRoot();
    // <root>/parakeet-tdt-0.6b-v3: what downloadModels returns.
    static QString modelFolder(const QString &root);
    // The runtime's folder is whole (its converter wrote its record last) and has its notice.
    // Reads the file system only.
    static bool isReady(const QString &root);
    // Removes what a download or conversion killed midway left in `root`: the installer's staging
    // of the downloaded files and the converter's staging of the model folder. The downloads
    // folder (resumed by the next attempt), a verified download and the model stay. Blocks.
    static int sweepStaging(const QString &root);
    static QString licenceName(); // "LICENSE.txt"
    // The notice kept beside the model: its licence, and the files downloaded at `commit` (none
    // named when unknown).
    static QByteArray licenceNotice(const QStringList &files, const QString &commit);
    // The archive reader's converter into the runtime's folder.
    static Convert archiveConverter();

    QString root() const { return m_root; }

    // Version 3 with the 8-bit encoder only. Nothing is fetched when the runtime's folder is
    // ready; otherwise the archive (or, where the hub has none, its published layout) is fetched (resuming what an
    // earlier attempt left) unless a verified copy is already there, then converted. Throws ParakeetToolkitError with a
    // sentence for the user; a cancelled download throws one too and leaves nothing half-written in place.
    QString downloadModels(const ParakeetModelOptions &options) override;
    // A folder of its own that fails to load is damaged: it is set aside (beside it, replacing an
    // earlier one; the next successful download removes it), the status fails with a sentence that
    // says so, and the next download (a press of Download, or the runtime loading it again at
    // once) fetches the model again. The failure's detail goes to the log only.
    std::shared_ptr<ParakeetModels> loadModels(const QString &directory, const ParakeetModelOptions &options) override;
    std::unique_ptr<ParakeetRecognizer> makeRecognizer() override;

private:
    struct Fetched
    {
        QString path; // the archive, or the folder of the published layout
        QString commit;
        QList<ModelHubClient::RepositoryFile> files;
    };
    Fetched fetchArchive();
    void convertArchive(const QString &archive, const QString &folder);
    // Adds the repository, commit and downloaded files to the converter's source.json.
    void recordOrigin(const QString &folder, const Fetched &fetched) const;
    void writeLicence(const QString &folder) const;
    void setAside(const QString &folder);

    const QString m_root;
    const QUrl m_hubEndpoint;
    ModelDownloadStatus &m_status;
    const Convert m_convert;
    const int m_threads;
    // The transfer's thread: its network manager lives there while downloadModels waits.
    std::unique_ptr<SerialExecutor> m_network;
};

} // namespace velmora
