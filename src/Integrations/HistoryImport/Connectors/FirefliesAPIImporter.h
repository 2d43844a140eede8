#pragma once

#include "Integrations/HistoryImport/Connectors/HistoryImportConnector.h"

#include <QJsonObject>

namespace velmora {

class FirefliesAPIImporter final : public HistoryImportConnector
{
public:
    // The configured address of the service.
    static QUrl endpoint();

    explicit FirefliesAPIImporter(QUrl endpointAddress = endpoint());

    HistoryImportSource source() const override;
    QCoro::Task<QList<HistoryImportCandidate>> fetchAll(TaskContext context, QString apiKey,
        HistoryImportHTTP::Sender sender, HistoryImportProgress progress) const override;

    // The candidate of one transcript object.
    static HistoryImportCandidate candidate(const QJsonObject &transcript);
    // The Transcripts query, sent as it stands.
    static const QString query;

private:
    QUrl m_endpoint;
};

} // namespace velmora
