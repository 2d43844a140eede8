#pragma once

#include "Models/TranscriptEntry.h"

#include <QAbstractListModel>
#include <QHash>

#include <memory>
#include <vector>

namespace velmora {

class AppState;
class ChangeCoalescer;
struct TranscriptEdit;

// The live transcript as rows: the admitted lines in the store's order, then the provisional tail
// of each track. It follows the store's edit log (never comparing lists): an admission inserts
// where it landed, a polish, rename or recovery changes its row in place, and only a clear
// resets. Edits are applied after the store operation that made them, all in one turn.
class TranscriptModel final : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        TextRole = Qt::UserRole + 1, // the polished text when there is one, else the line's own
        OriginalTextRole, // the line's text as recognised
        IdRole, // QUuid; none for a provisional row
        SourceRole, // TranscriptSource::Value as int
        SpeakerRole, // the recognised speaker name, or none
        AttributionLabelRole, // "You", "Them", a speaker name, or none
        TimestampRole, // QDateTime; none for a provisional row
        EndTimestampRole, // QDateTime or none
        EngineRole, // TranscriptionEngine::Value as int, or none
        QualityMarkerRole, // TranscriptQualityMarker::Value as int, or none
        PreRecoveryTextRole, // the text before a drift recovery, or none
        PolishedRole, // bool: TextRole shows a polished rewrite
        ProvisionalRole, // bool
    };
    Q_ENUM(Role)

    explicit TranscriptModel(AppState &store, QObject *parent = nullptr);
    // A model of no store, fed by its owner through appendLines() and setProvisionalLines() (the
    // tour's example transcript).
    explicit TranscriptModel(QObject *parent = nullptr);
    ~TranscriptModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The admitted lines the rows show (without the provisional tail).
    const QList<TranscriptEntry> &lines() const { return m_lines; }
    const QList<ProvisionalLine> &provisionalLines() const { return m_provisional; }
    // The polished rewrites the rows show, by line id.
    const QHash<QUuid, QString> &polishedTexts() const { return m_polished; }
    // Applies what is pending now instead of at the next turn.
    void flush();

    // A fed model's admitted lines grow by `lines` at the end; its provisional tail becomes `lines`.
    // A model over a store ignores both: the store alone feeds it.
    void appendLines(const QList<TranscriptEntry> &lines);
    void setProvisionalLines(const QList<ProvisionalLine> &lines);

private:
    void apply();
    void applyEdit(const TranscriptEdit &edit);
    void applyPolish();
    void applyProvisional();
    void replaceProvisional(const QList<ProvisionalLine> &next);

    AppState *m_store = nullptr;
    QList<TranscriptEntry> m_lines;
    QList<ProvisionalLine> m_provisional;
    QHash<QUuid, QString> m_polished;
    std::vector<TranscriptEdit> m_pending;
    std::shared_ptr<void> m_listening;
    ChangeCoalescer *m_changes = nullptr;
};

} // namespace velmora
