/*
 * Diverts Qt's log messages into one static list for as long as an object lives: the handler
 * appends under a mutex, and the readers copy out under the same one. The list outlasts the
 * object, so a test that wants only its own lines calls clear() first.
 */
#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>

#include <QMessageLogContext>

namespace velmora::test {

// Everything the app's categories write while a test runs, as "category: message".
class CapturedLog
{
public:
    CapturedLog() { previous = qInstallMessageHandler(&CapturedLog::handle); }
    // Puts back the handler found at construction, so nested captures must end in reverse order.
    ~CapturedLog() { qInstallMessageHandler(previous); }

    QString text() const
    {
        QMutexLocker locker(&mutex);
        return lines.join(QLatin1Char('\n'));
    }
    qsizetype count() const
    {
        QMutexLocker locker(&mutex);
        return lines.size();
    }
    static void clear()
    {
        QMutexLocker locker(&mutex);
        lines.clear();
    }

private:
    static void handle(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        QMutexLocker locker(&mutex);
        lines.append(QString::fromUtf8(context.category ? context.category : "") + QStringLiteral(": ") + message);
    }

    static inline QMutex mutex;
    static inline QStringList lines;
    QtMessageHandler previous = nullptr;
};

} // namespace velmora::test
