#pragma once

#include <QByteArray>
#include <QFile>
#include <QIODevice>

namespace velmora {

// A request body read as a head, then a file's bytes, then a tail, without holding the file in
// memory: an hour of call audio is streamed from disk. Random access, so a request can restart.
class UploadBodyDevice final : public QIODevice
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UploadBodyDevice)

public:
    UploadBodyDevice(QByteArray head, const QString &filePath, QByteArray tail, QObject *parent = nullptr);
    ~UploadBodyDevice() override;

    // Opens the file and this device for reading; false when the file cannot be read.
    bool openForUpload();
    QString fileError() const { return m_file.errorString(); }

    bool isSequential() const override { return false; }
    qint64 size() const override;
    bool seek(qint64 position) override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_head;
    QFile m_file;
    QByteArray m_tail;
    qint64 m_fileSize = 0;
};

} // namespace velmora
