#pragma once

#include "Integrations/HistoryImport/Connectors/HistoryImportConnector.h"

#include <QJsonObject>

namespace velmora {

class FathomAPIImporter final : public HistoryImportConnector
{
public:
    // The configured address of the service.
    static QUrl base();

    explicit FathomAPIImporter(QUrl baseAddress = base());

    HistoryImportSource source() const override;
    QCoro::Task<QList<HistoryImportCandidate>> fetchAll(TaskContext context, QString apiKey,
        HistoryImportHTTP::Sender sender, HistoryImportProgress progress) const override;

    // The candidate of one meeting object.
    static HistoryImportCandidate candidate(const QJsonObject &meeting);

private:
    QUrl m_base;
};

} // namespace velmora
