#include "Integrations/DownloadedFileImport.h"

#include "Platform/Async/Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUuid>

#include <exception>

using namespace Qt::StringLiterals;

namespace velmora::DownloadedFileImport {

QString safeExtension(const QString &name)
{
    static const QRegularExpression plain(u"\\A[A-Za-z0-9]{1,16}\\z"_s);
    const QString suffix = QFileInfo(name).suffix();
    return plain.match(suffix).hasMatch() ? suffix : QString();
}

QCoro::Task<QString> importText(TaskContext context, QByteArray bytes, QString name, Importer importFile)
{
    const QString extension = safeExtension(name);
    const QString path = QDir(QDir::tempPath())
                             .filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
                                 + (extension.isEmpty() ? QString() : u"."_s + extension));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw Error(u"The downloaded file could not be stored."_s);
    QString text;
    std::exception_ptr failure;
    try {
        text = co_await importFile(context, path);
    } catch (...) {
        failure = std::current_exception();
    }
    QFile::remove(path);
    if (failure)
        std::rethrow_exception(failure);
    co_return text;
}

} // namespace velmora::DownloadedFileImport
