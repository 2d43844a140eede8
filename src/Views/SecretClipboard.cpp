#include "Views/SecretClipboard.h"

#include <QClipboard>
#include <QCryptographicHash>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace velmora::SecretClipboard {

namespace {

QByteArray digestOfClipboardText(const QString &text)
{
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
}

} // namespace

void copyPlainText(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

void copySecret(const QString &text, std::chrono::milliseconds clearAfter)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    auto *mime = new QMimeData;
    mime->setText(text);
    // KDE's Klipper and the password managers that follow it skip entries marked this way.
    mime->setData(u"x-kde-passwordManagerHint"_s, QByteArrayLiteral("secret"));
    clipboard->setMimeData(mime);

    // The timer belongs to the application, so the clearing outlives the view that copied.
    auto *timer = new QTimer(QCoreApplication::instance());
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, digest = digestOfClipboardText(text)] {
        QClipboard *board = QGuiApplication::clipboard();
        if (digestOfClipboardText(board->text()) == digest)
            board->clear();
        timer->deleteLater();
    });
    timer->start(clearAfter);
}

} // namespace velmora::SecretClipboard
