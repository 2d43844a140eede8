#pragma once

#include "Integrations/HistoryImport/Connectors/HistoryImportConnector.h"

#include <QJsonObject>

namespace velmora {

class GranolaAPIImporter final : public HistoryImportConnector
{
public:
    // The configured address of the service.
    static QUrl base();

    explicit GranolaAPIImporter(QUrl baseAddress = base());

    HistoryImportSource source() const override;
    QCoro::Task<QList<HistoryImportCandidate>> fetchAll(TaskContext context, QString apiKey,
        HistoryImportHTTP::Sender sender, HistoryImportProgress progress) const override;

    // The candidate of a note from its listing, its detail (empty when it could not be read) and
    // its transcript segments.
    static HistoryImportCandidate candidate(
        const QString &id, const QJsonObject &listing, const QJsonObject &detail, const QList<QJsonObject> &segments);

private:
    QCoro::Task<HistoryImportCandidate> note(
        TaskContext context, QString id, QJsonObject listing, QString apiKey, HistoryImportHTTP::Sender sender) const;
    QCoro::Task<QList<QJsonObject>> transcript(
        TaskContext context, QString path, QString apiKey, HistoryImportHTTP::Sender sender) const;

    QUrl m_base;
};

} // namespace velmora
