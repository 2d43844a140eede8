#include "AI/BlindSpotDismissalJournal.h"

#include "Persistence/SessionStore.h"
#include "Platform/TestHost.h"
#include "Platform/Text/UnicodeText.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr qsizetype journalMaxBytes = 200'000;

} // namespace

BlindSpotDismissalJournal::BlindSpotDismissalJournal(const std::optional<QString> &directory)
{
    const std::optional<QString> folder = directory ? directory : defaultDirectory();
    if (!folder || folder->isEmpty())
        return;
    QDir().mkpath(*folder);
    m_fileName = QDir(*folder).filePath(u"blindspot-journal.jsonl"_s);
}

BlindSpotDismissalJournal &BlindSpotDismissalJournal::shared()
{
    static BlindSpotDismissalJournal journal;
    return journal;
}

std::optional<QString> BlindSpotDismissalJournal::defaultDirectory()
{
    if (TestHost::isActive())
        return QDir::tempPath() + u"/brindove-tests/BlindSpotJournal"_s;
    return SessionStore::dataDirectory();
}

void BlindSpotDismissalJournal::record(const QString &event, const QString &title, const QString &kind)
{
    if (!m_fileName)
        return;
    const QJsonObject line { { u"ts"_s, QDateTime::currentDateTimeUtc().toString(Qt::ISODate) }, { u"event"_s, event },
        { u"title"_s, text::prefixCharacters(title, 200) }, { u"kind"_s, kind } };
    const QByteArray json = QJsonDocument(line).toJson(QJsonDocument::Compact);

    std::lock_guard guard(m_lock);
    QByteArray content;
    if (QFile file(*m_fileName); file.open(QIODevice::ReadOnly))
        content = file.readAll();
    content += json + '\n';
    if (content.size() > journalMaxBytes) {
        QList<QByteArray> lines = content.split('\n');
        lines.removeIf([](const QByteArray &entry) { return entry.isEmpty(); });
        lines = lines.mid(lines.size() - lines.size() / 2);
        content = lines.join('\n') + '\n';
    }
    QSaveFile file(*m_fileName);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(content);
        file.commit();
    }
}

} // namespace velmora
