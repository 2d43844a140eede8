/*
 * Converts in-memory documents with soffice and keeps the results on disk, in folders named by a
 * hash of what went into them. convert() builds that key, takes a lock file for it, and returns
 * the cached files when the whole set is there. Otherwise it runs soffice in a temporary work
 * folder next to the cache entries and renames the finished output folder to the key. Helpers
 * report trouble through fail(), and convert() then answers with an empty list.
 */
#include "OfficeConverter.h"

#include "TestPaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace velmora::test {

namespace {

// A conversion takes 9–14 s on these machines; a cold profile more.
constexpr int conversionTimeoutMs = 180'000;

QString cacheRoot()
{
    const QString dir = sharedFixtureCacheDir() + QStringLiteral("/office");
    QDir().mkpath(dir);
    return dir;
}

// Which LibreOffice converts: its program's path and build, so that another version converts anew.
QByteArray officeIdentity()
{
    // The canonical path follows links, so versionrc is looked for beside the real program and not
    // beside a link on the PATH.
    const QFileInfo program(QFileInfo(QStandardPaths::findExecutable(QStringLiteral("soffice"))).canonicalFilePath());
    QFile version(program.dir().filePath(QStringLiteral("versionrc")));
    QByteArray identity = program.filePath().toUtf8() + '\n' + QByteArray::number(program.size()) + '\n';
    // When versionrc cannot be opened, the path and size alone identify the program.
    if (version.open(QIODevice::ReadOnly))
        identity += version.readAll();
    return identity;
}

QString outputName(const QString &fileName, const QString &format)
{
    // A format may carry a filter name after a colon: "txt:Text" gives the extension "txt", so
    // "a.b.csv" becomes "a.b.txt".
    const QString extension = format.section(QLatin1Char(':'), 0, 0);
    return QFileInfo(fileName).completeBaseName() + QLatin1Char('.') + extension;
}

QStringList outputsIn(const QString &dir, const QList<OfficeSource> &sources, const QString &format)
{
    // All or nothing: one missing or zero-length file empties the whole list, which convert()
    // reads as "not converted".
    QStringList paths;
    for (const OfficeSource &source : sources) {
        const QString path = dir + QLatin1Char('/') + outputName(source.fileName, format);
        if (!QFileInfo(path).isFile() || QFileInfo(path).size() == 0)
            return {};
        paths.append(path);
    }
    return paths;
}

void fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// Runs soffice in a session of its own, so that on a timeout the whole group it forks (the
// launcher and soffice.bin) is killed by its id.
bool runOffice(const QStringList &arguments, QString *error)
{
    QProcess process;
    // Merged, so the failure message below holds standard error as well as standard output.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Runs in the child before soffice is executed. It makes the child's process id its group id
    // too, which the negative id given to kill() relies on.
    process.setChildProcessModifier([] { ::setsid(); });
    process.start(QStringLiteral("soffice"), arguments);
    if (!process.waitForStarted()) {
        fail(error, QStringLiteral("soffice did not start: ") + process.errorString());
        return false;
    }
    if (!process.waitForFinished(conversionTimeoutMs)) {
        ::kill(-pid_t(process.processId()), SIGKILL);
        // Collects the killed child, so that the QProcess is not destroyed while it still counts
        // as running.
        process.waitForFinished();
        fail(error, QStringLiteral("soffice did not finish within %1 s").arg(conversionTimeoutMs / 1000));
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        fail(error, QStringLiteral("soffice failed: ") + QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}

} // namespace

bool OfficeConverter::available()
{
    return !QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty();
}

QStringList OfficeConverter::convert(
    const QList<OfficeSource> &sources, const QString &format, const QString &inputFilter, QString *error)
{
    if (!available()) {
        fail(error, QStringLiteral("soffice is missing"));
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(officeIdentity());
    hash.addData((format + QLatin1Char('\n') + inputFilter + QLatin1Char('\n')).toUtf8());
    // Name and length go in ahead of the bytes and mark where each source ends, so bytes shifted
    // from one source to the next change the key. The order of the sources counts too.
    for (const OfficeSource &source : sources) {
        hash.addData(
            (source.fileName + QLatin1Char('\n') + QString::number(source.bytes.size()) + QLatin1Char('\n')).toUtf8());
        hash.addData(source.bytes);
    }
    const QString key = QString::fromLatin1(hash.result().toHex().left(24));
    const QString target = cacheRoot() + QLatin1Char('/') + key;

    // Tests of one suite run as parallel processes: the first converts, the others wait for it.
    QLockFile lock(target + QStringLiteral(".lock"));
    // 180 s + 60 s = 240 s: longer than a conversion may take, so a waiting process does not judge
    // the lock stale while soffice is still within its time.
    lock.setStaleLockTime(conversionTimeoutMs + 60'000);
    if (!lock.lock()) {
        fail(error, QStringLiteral("cannot lock the Office fixture cache"));
        return {};
    }
    // Looked up only under the lock: a process that waited finds here what the first one made.
    if (const QStringList cached = outputsIn(target, sources, format); !cached.isEmpty())
        return cached;

    // Made under the cache root so that the final rename stays within one file system. The folder
    // and the profile in it go away on every return.
    QTemporaryDir work(cacheRoot() + QStringLiteral("/work-XXXXXX"));
    if (!work.isValid()) {
        fail(error, QStringLiteral("cannot make a working folder"));
        return {};
    }
    const QString in = work.filePath(QStringLiteral("in"));
    const QString out = work.filePath(QStringLiteral("out"));
    QDir().mkpath(in);
    QDir().mkpath(out);
    QStringList arguments { QStringLiteral("-env:UserInstallation=")
            + QUrl::fromLocalFile(work.filePath(QStringLiteral("profile"))).toString(),
        QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--nolockcheck"),
        QStringLiteral("--convert-to"), format };
    if (!inputFilter.isEmpty())
        arguments << QStringLiteral("--infilter=") + inputFilter;
    arguments << QStringLiteral("--outdir") << out;
    for (const OfficeSource &source : sources) {
        const QString path = in + QLatin1Char('/') + source.fileName;
        // Closed at the end of each round, so the bytes are written out before soffice starts.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(source.bytes) != source.bytes.size()) {
            fail(error, QStringLiteral("cannot write ") + path);
            return {};
        }
        arguments << path;
    }
    if (!runOffice(arguments, error))
        return {};
    // An exit code of 0 is not taken as proof: each source must have a non-empty result.
    if (outputsIn(out, sources, format).isEmpty()) {
        fail(error, QStringLiteral("soffice wrote no %1 for every source").arg(format));
        return {};
    }
    // Moved into place only when complete, so no test ever reads half a conversion.
    QDir().rmdir(target);
    if (!QDir().rename(out, target)) {
        fail(error, QStringLiteral("cannot move the conversion into the cache"));
        return {};
    }
    // Built again from the cache folder, since the files checked above have moved out of the work
    // folder.
    return outputsIn(target, sources, format);
}

} // namespace velmora::test
