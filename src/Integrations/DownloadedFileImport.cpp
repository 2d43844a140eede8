/*
 * Passes downloaded content through a private temporary file so that an importer working on paths
 * can turn it into text. importText() wraps bytes already in memory as a filler and hands over to
 * importFilled(), which makes the folder, awaits the filler, closes the file, awaits the importer
 * and then cleans up. The remote name contributes nothing but its checked extension.
 */
#include "Integrations/DownloadedFileImport.h"

#include "Platform/Async/Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>

#include <exception>

using namespace Qt::StringLiterals;

namespace velmora::DownloadedFileImport {

QString safeExtension(const QString &name)
{
    // \z rejects a trailing newline, which $ would let through. "report.PDF" gives "PDF" with its
    // case kept; "a.p-f" gives an empty string.
    static const QRegularExpression plain(u"\\A[A-Za-z0-9]{1,10}\\z"_s);
    const QString suffix = QFileInfo(name).suffix();
    return plain.match(suffix).hasMatch() ? suffix : QString();
}

QCoro::Task<QString> importFilled(TaskContext context, QString name, Filler fill, Importer importFile)
{
    // mkdtemp makes the folder 0700; the permissions are set again so that no umask or platform
    // default can open it to other users.
    QTemporaryDir folder(QDir(QDir::tempPath()).filePath(u"brindove-download-XXXXXX"_s));
    if (!folder.isValid()
        || !QFile::setPermissions(
            folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        throw Error(u"The downloaded file could not be stored."_s);
    const QString extension = safeExtension(name);
    const QString path = folder.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
        + (extension.isEmpty() ? QString() : u"."_s + extension));
    QString text;
    // Holds a failure until file and folder are removed, so success and failure share one cleanup
    // path.
    std::exception_ptr failure;
    try {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            throw Error(u"The downloaded file could not be stored."_s);
        co_await fill(context, file);
        // Buffered bytes can still fail to reach the disk here, and the importer must not read a
        // cut-off file.
        if (!file.flush())
            throw Error(u"The downloaded file could not be stored."_s);
        file.close();
        text = co_await importFile(context, path);
    } catch (...) {
        failure = std::current_exception();
    }
    QFile::remove(path);
    folder.remove();
    if (failure)
        std::rethrow_exception(failure);
    co_return text;
}

QCoro::Task<QString> importText(TaskContext context, QByteArray bytes, QString name, Importer importFile)
{
    // The filler owns the bytes and lives in importFilled()'s frame, so they outlast its await.
    co_return co_await importFilled(
        context, std::move(name),
        [bytes = std::move(bytes)](TaskContext, QIODevice &file) -> QCoro::Task<void> {
            if (file.write(bytes) != bytes.size())
                throw Error(u"The downloaded file could not be stored."_s);
            co_return;
        },
        std::move(importFile));
}

} // namespace velmora::DownloadedFileImport
