#include "HistoryImportCoordinator.h"

#include <QSet>

namespace velmora {

HistoryImportCoordinator::HistoryImportCoordinator(QString ownerID)
    : m_ownerID(std::move(ownerID))
{ }

void HistoryImportCoordinator::choose(const HistoryImportSource &source)
{
    m_source = source;
    m_step = Step::files;
    m_error.reset();
}

void HistoryImportCoordinator::backToSources()
{
    m_source.reset();
    m_urls.clear();
    m_error.reset();
    m_step = Step::source;
}

QUrl HistoryImportCoordinator::standardized(const QUrl &url)
{
    return url.adjusted(QUrl::NormalizePathSegments);
}

void HistoryImportCoordinator::add(const QList<QUrl> &urls)
{
    QSet<QUrl> queued;
    for (const QUrl &url : std::as_const(m_urls))
        queued.insert(standardized(url));
    for (const QUrl &url : urls)
        if (!queued.contains(standardized(url)))
            m_urls.append(url);
    m_error.reset();
}

void HistoryImportCoordinator::remove(const QUrl &url)
{
    m_urls.removeAll(url);
}

} // namespace velmora
