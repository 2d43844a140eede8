#include "ProcessList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::ProcessList {

namespace {

QByteArray readSmallFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // /proc files report size 0; read what they hold, bounded.
    return file.read(64 * 1024);
}

QString fileName(QString path)
{
    // A replaced executable reads as "/usr/bin/app (deleted)".
    if (path.endsWith(u" (deleted)"_s))
        path.chop(10);
    return path.section(u'/', -1);
}

} // namespace

std::optional<QString> flatpakIDFromCgroup(const QByteArray &cgroup)
{
    static const QRegularExpression scope(u"/app-flatpak-([A-Za-z0-9_.\\-]+?)-\\d+\\.scope(?:/|$)"_s);
    for (const QByteArray &line : cgroup.split('\n')) {
        const QRegularExpressionMatch match = scope.match(QString::fromUtf8(line));
        if (match.hasMatch())
            return match.captured(1);
    }
    return std::nullopt;
}

QString binaryNameFromCmdline(const QByteArray &cmdline)
{
    const qsizetype end = cmdline.indexOf('\0');
    const QByteArray first = end < 0 ? cmdline : cmdline.left(end);
    // Some programs rewrite their command line into one space-separated string.
    const QString word = QString::fromUtf8(first).section(u' ', 0, 0);
    return fileName(word);
}

std::optional<RunningProcess> process(qint64 pid, const QString &procRoot)
{
    const QString folder = procRoot + u'/' + QString::number(pid);
    if (!QFileInfo(folder).isDir())
        return std::nullopt;
    RunningProcess result;
    result.pid = pid;
    result.binaryName = fileName(QFileInfo(folder + u"/exe"_s).symLinkTarget());
    if (result.binaryName.isEmpty())
        result.binaryName = binaryNameFromCmdline(readSmallFile(folder + u"/cmdline"_s));
    if (result.binaryName.isEmpty())
        result.binaryName = QString::fromUtf8(readSmallFile(folder + u"/comm"_s)).trimmed();
    if (result.binaryName.isEmpty())
        return std::nullopt; // gone while reading, or a kernel thread we cannot name
    result.flatpakID = flatpakIDFromCgroup(readSmallFile(folder + u"/cgroup"_s));
    return result;
}

QList<RunningProcess> running(const QString &procRoot)
{
    QList<qint64> pids;
    const QStringList names = QDir(procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        bool ok = false;
        const qint64 pid = name.toLongLong(&ok);
        if (ok && pid > 0)
            pids << pid;
    }
    std::sort(pids.begin(), pids.end());
    QList<RunningProcess> result;
    result.reserve(pids.size());
    for (const qint64 pid : std::as_const(pids)) {
        if (auto entry = process(pid, procRoot))
            result << *entry;
    }
    return result;
}

} // namespace velmora::ProcessList
