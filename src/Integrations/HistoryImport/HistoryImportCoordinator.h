#pragma once

#include "Models/Integrations/HistoryImport/HistoryImportSource.h"
#include "Models/Persistence/HistoryImportBatch.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace velmora {

// The import sheet's state holder for one import, bound to the history owner it was made for. It
// holds the chosen source and the queued files; reading and importing them arrive with the
// import's planner.
class HistoryImportCoordinator final
{
public:
    // What one run did; the batch records it for the undo.
    struct Outcome
    {
        HistoryImportBatch batch;
        int created = 0;
        int merged = 0;
        int chats = 0;
        int skipped = 0;
        int failed = 0;
        bool cancelled = false;
    };

    // The wizard's steps so far: choosing a source, then giving its files.
    enum class Step { source, files };

    explicit HistoryImportCoordinator(QString ownerID);

    // Every call it builds is filed under this owner, whoever is signed in when the import ends.
    const QString &ownerID() const { return m_ownerID; }
    Step step() const { return m_step; }
    const std::optional<HistoryImportSource> &source() const { return m_source; }
    // The queued files, in the order they were added.
    const QList<QUrl> &urls() const { return m_urls; }
    const std::optional<QString> &error() const { return m_error; }

    // Selects the source and moves to its files step.
    void choose(const HistoryImportSource &source);
    // Back to the sources, with nothing queued.
    void backToSources();
    // Queues each of `urls` that is not queued already (as a standardized file URL), in the order
    // given, and clears the error. The given URLs are compared with those queued before the call
    // only, so one given twice is queued twice.
    void add(const QList<QUrl> &urls);
    void remove(const QUrl &url);

    // "." and ".." resolved; two URLs name the same file when these are equal.
    static QUrl standardized(const QUrl &url);

private:
    QString m_ownerID;
    Step m_step = Step::source;
    std::optional<HistoryImportSource> m_source;
    QList<QUrl> m_urls;
    std::optional<QString> m_error;
};

} // namespace velmora
