/*
 * Records card events as JSON lines in one file per account, or in a shared file when no owner is
 * set. The owner set last decides where record writes, and a mutex guards both that choice and the
 * file work. Each event reads the whole file, appends a line, trims if needed and replaces the
 * file in one step. With no directory every operation quietly does nothing.
 */
#include "AI/BlindSpotDismissalJournal.h"

#include "Config/Log.h"
#include "Persistence/SessionStore.h"
#include "Platform/TestHost.h"
#include "Platform/Text/UnicodeText.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr qsizetype journalMaxBytes = 200'000;
constexpr QFileDevice::Permissions journalFilePermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions journalFolderPermissions
    = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

const QString &journalFileLeaf()
{
    static const QString leaf = u"blindspot-journal.jsonl"_s;
    return leaf;
}

// An account's folder: a digest of its id, so that no id can reach outside the directory.
QString journalAccountFolder(const QString &directory, const QString &accountID)
{
    const QByteArray digest = QCryptographicHash::hash(accountID.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QDir(directory).filePath(u"Accounts/"_s + QString::fromLatin1(digest.left(32)));
}

} // namespace

BlindSpotDismissalJournal::BlindSpotDismissalJournal(const std::optional<QString> &directory)
{
    const std::optional<QString> folder = directory ? directory : defaultDirectory();
    // An empty path leaves m_directory unset, which turns the journal off: record returns early
    // and purge reports success.
    if (!folder || folder->isEmpty())
        return;
    QDir().mkpath(*folder);
    m_directory = *folder;
}

BlindSpotDismissalJournal &BlindSpotDismissalJournal::shared()
{
    static BlindSpotDismissalJournal journal;
    return journal;
}

std::optional<QString> BlindSpotDismissalJournal::defaultDirectory()
{
    // One folder per test process: suites run side by side, and two writers of one file lose lines.
    if (TestHost::isActive())
        return QDir::tempPath() + u"/brindove-tests/BlindSpotJournal-%1"_s.arg(QCoreApplication::applicationPid());
    return SessionStore::dataDirectory();
}

void BlindSpotDismissalJournal::setOwner(const std::optional<QString> &accountID)
{
    std::lock_guard guard(m_lock);
    m_owner = accountID;
}

std::optional<QString> BlindSpotDismissalJournal::owner() const
{
    std::lock_guard guard(m_lock);
    return m_owner;
}

std::optional<QString> BlindSpotDismissalJournal::fileName() const
{
    std::lock_guard guard(m_lock);
    return fileNameLocked(m_owner);
}

// Takes no lock because it reads only m_directory, which does not change after construction.
std::optional<QString> BlindSpotDismissalJournal::fileName(const std::optional<QString> &accountID) const
{
    return fileNameLocked(accountID);
}

// Only an absent id selects the device's journal; a present but empty id is still hashed into a
// folder of its own.
std::optional<QString> BlindSpotDismissalJournal::fileNameLocked(const std::optional<QString> &accountID) const
{
    if (!m_directory)
        return std::nullopt;
    if (!accountID)
        return QDir(*m_directory).filePath(journalFileLeaf());
    return QDir(journalAccountFolder(*m_directory, *accountID)).filePath(journalFileLeaf());
}

bool BlindSpotDismissalJournal::purge(const QString &accountID)
{
    std::lock_guard guard(m_lock);
    const std::optional<QString> name = fileNameLocked(accountID);
    // Without a directory there is no file to delete, so this counts as done.
    if (!name)
        return true;
    if (QFile::exists(*name) && !QFile::remove(*name)) {
        qCWarning(Log::general, "event=blind_spot_journal_purge_failed");
        return false;
    }
    // QDir::rmdir removes only an empty folder, so other files kept there survive and a failure
    // does not matter.
    QDir().rmdir(QFileInfo(*name).path());
    return true;
}

void BlindSpotDismissalJournal::record(const QString &event, const QString &title, const QString &kind)
{
    // The line is built before the lock is taken, which keeps the locked part to the file work.
    // The title is cut to 200 characters.
    const QJsonObject line { { u"ts"_s, QDateTime::currentDateTimeUtc().toString(Qt::ISODate) }, { u"event"_s, event },
        { u"title"_s, text::prefixCharacters(title, 200) }, { u"kind"_s, kind } };
    const QByteArray json = QJsonDocument(line).toJson(QJsonDocument::Compact);

    std::lock_guard guard(m_lock);
    const std::optional<QString> name = fileNameLocked(m_owner);
    if (!name)
        return;
    const QString folder = QFileInfo(*name).path();
    // Runs for an account's first event and again after a purge removed its folder. Permissions
    // are set only on creation.
    if (m_owner && !QFileInfo::exists(folder)) {
        QDir().mkpath(folder);
        QFile::setPermissions(folder, journalFolderPermissions);
    }
    QByteArray content;
    if (QFile file(*name); file.exists()) {
        // Unreadable is not empty: writing now would replace every earlier line with this one.
        if (!file.open(QIODevice::ReadOnly)) {
            qCWarning(Log::general, "event=blind_spot_journal_unreadable dropped=1");
            return;
        }
        content = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            qCWarning(Log::general, "event=blind_spot_journal_unreadable dropped=1");
            return;
        }
    }
    content += json + '\n';
    // Drops the older half by line count, not by bytes: of 1,001 lines, mid(501) keeps the newest
    // 500. Empty entries are removed first because the final newline makes split return one.
    if (content.size() > journalMaxBytes) {
        QList<QByteArray> lines = content.split('\n');
        lines.removeIf([](const QByteArray &entry) { return entry.isEmpty(); });
        lines = lines.mid(lines.size() - lines.size() / 2);
        content = lines.join('\n') + '\n';
    }
    // QSaveFile writes to a temporary file and renames it on commit, so a failed write leaves the
    // earlier journal intact.
    QSaveFile file(*name);
    if (!file.open(QIODevice::WriteOnly))
        return;
    // Set before the content is written, then again on the final file after the commit.
    file.setPermissions(journalFilePermissions);
    file.write(content);
    if (file.commit())
        QFile::setPermissions(*name, journalFilePermissions);
}

} // namespace velmora
