#include "Platform/Speech/SafetensorsWriter.h"

#include "Platform/Async/Errors.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QtEndian>

#include <mutex>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Staging folders being written by this process: never swept.
std::mutex &stagingLock()
{
    static std::mutex lock;
    return lock;
}
QSet<QString> &stagingInUse()
{
    static QSet<QString> inUse;
    return inUse;
}

// QTemporaryDir's "XXXXXX", filled with letters and digits.
bool isStagingOf(const QString &name, const QString &targetName)
{
    static const QRegularExpression random(u"\\A[A-Za-z0-9]{6}\\z"_s);
    const QString prefix = u"."_s + targetName + u"-"_s;
    return name.startsWith(prefix) && random.match(QStringView(name).sliced(prefix.size())).hasMatch();
}

void syncWrittenFile(QFile &file)
{
    if (!file.flush() || ::fsync(file.handle()) != 0)
        throw Error(u"%1 cannot be written: %2"_s.arg(file.fileName(), file.errorString()));
}

} // namespace

SafetensorsWriter::SafetensorsWriter(const QString &path, std::vector<Entry> entries)
    : m_file(path)
{
    QJsonObject header;
    for (const Entry &entry : entries) {
        QJsonArray shape;
        for (const int64_t size : entry.shape)
            shape.append(qint64(size));
        header.insert(entry.name,
            QJsonObject { { u"dtype"_s, entry.dtype }, { u"shape"_s, shape },
                { u"data_offsets"_s, QJsonArray { qint64(m_expected), qint64(m_expected + entry.byteCount) } } });
        m_expected += entry.byteCount;
    }
    QByteArray text = QJsonDocument(header).toJson(QJsonDocument::Compact);
    // The data start on an 8-byte boundary, as readers that map the file expect.
    text.append(QByteArray((8 - text.size() % 8) % 8, ' '));
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw Error(u"%1 cannot be written: %2"_s.arg(path, m_file.errorString()));
    const uint64_t length = qToLittleEndian<uint64_t>(uint64_t(text.size()));
    if (m_file.write(reinterpret_cast<const char *>(&length), 8) != 8 || m_file.write(text) != text.size())
        throw Error(u"%1 cannot be written: %2"_s.arg(path, m_file.errorString()));
    m_headerBytes = 8 + uint64_t(text.size());
}

SafetensorsWriter::~SafetensorsWriter() = default;

void SafetensorsWriter::append(std::span<const std::byte> bytes)
{
    if (bytes.size() > m_expected - m_written)
        throw Error(u"%1: more tensor bytes than its header declares"_s.arg(m_file.fileName()));
    if (m_file.write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size())) != qint64(bytes.size()))
        throw Error(u"%1 cannot be written: %2"_s.arg(m_file.fileName(), m_file.errorString()));
    m_written += bytes.size();
}

void SafetensorsWriter::finish()
{
    if (m_written != m_expected)
        throw Error(u"%1: fewer tensor bytes than its header declares"_s.arg(m_file.fileName()));
    syncWrittenFile(m_file);
    m_file.close();
}

StagingFolder::StagingFolder(const QString &target)
    : m_target(QFileInfo(target).absoluteFilePath())
{
    const QFileInfo info(m_target);
    if (info.exists() || info.isSymLink())
        throw Error(u"%1 already exists"_s.arg(m_target));
    if (!QDir().mkpath(info.absolutePath()))
        throw Error(u"%1 cannot be made"_s.arg(info.absolutePath()));
    {
        // Made and claimed as one step, so that a sweep never sees it unclaimed.
        const std::lock_guard guard(stagingLock());
        m_staging = std::make_unique<QTemporaryDir>(info.absolutePath() + u"/."_s + info.fileName() + u"-XXXXXX"_s);
        if (m_staging->isValid()) {
            m_claimed = QFileInfo(m_staging->path()).canonicalFilePath();
            stagingInUse().insert(m_claimed);
        }
    }
    if (!m_staging->isValid())
        throw Error(u"%1 cannot hold a new folder: %2"_s.arg(info.absolutePath(), m_staging->errorString()));
}

StagingFolder::~StagingFolder()
{
    const std::lock_guard guard(stagingLock());
    if (m_staging && m_staging->isValid())
        stagingInUse().remove(m_claimed);
    m_staging.reset();
}

int StagingFolder::sweep(const QString &target)
{
    const QFileInfo info(QFileInfo(target).absoluteFilePath());
    const QDir parent(info.absolutePath());
    int removed = 0;
    for (const QFileInfo &entry :
        parent.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (!isStagingOf(entry.fileName(), info.fileName()) || entry.isSymLink() || !entry.isDir())
            continue;
        const std::lock_guard guard(stagingLock());
        if (!stagingInUse().contains(entry.canonicalFilePath()) && QDir(entry.absoluteFilePath()).removeRecursively())
            ++removed;
    }
    return removed;
}

QString StagingFolder::filePath(const QString &name) const
{
    return m_staging->filePath(name);
}

void StagingFolder::commit()
{
    if (QFileInfo::exists(m_target))
        throw Error(u"%1 already exists"_s.arg(m_target));
    if (!QDir().rename(m_staging->path(), m_target))
        throw Error(u"%1 cannot be moved into place"_s.arg(m_target));
    m_staging->setAutoRemove(false);
}

void writeSyncedFile(const QString &path, std::span<const std::byte> bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size())) != qint64(bytes.size()))
        throw Error(u"%1 cannot be written: %2"_s.arg(path, file.errorString()));
    syncWrittenFile(file);
}

} // namespace velmora
