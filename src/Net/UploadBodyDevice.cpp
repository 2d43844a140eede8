/*
 * Presents three pieces as one continuous body, with the file read from disk on demand.
 * openForUpload must succeed first, because it fixes the file size from which size, seek and
 * readData work out where each piece begins.
 */
#include "Net/UploadBodyDevice.h"

#include <algorithm>
#include <cstring>

namespace velmora {

UploadBodyDevice::UploadBodyDevice(QByteArray head, const QString &filePath, QByteArray tail, QObject *parent)
    : QIODevice(parent)
    , m_head(std::move(head))
    , m_file(filePath)
    , m_tail(std::move(tail))
{ }

UploadBodyDevice::~UploadBodyDevice() = default;

bool UploadBodyDevice::openForUpload()
{
    if (!m_file.open(QIODevice::ReadOnly))
        return false;
    m_fileSize = m_file.size();
    return open(QIODevice::ReadOnly);
}

qint64 UploadBodyDevice::size() const
{
    return m_head.size() + m_fileSize + m_tail.size();
}

bool UploadBodyDevice::seek(qint64 position)
{
    if (position < 0 || position > size())
        return false;
    // Moves only this device's position; readData places the file itself. Seeking to exactly
    // size() is allowed.
    return QIODevice::seek(position);
}

qint64 UploadBodyDevice::readData(char *data, qint64 maxSize)
{
    // One call can span all three pieces. With a head of 100, a file of 1000 and a tail of 50,
    // reading 2000 bytes from position 90 gives 10 + 1000 + 50 = 1060.
    qint64 position = pos();
    qint64 written = 0;
    auto copyFrom = [&](const QByteArray &bytes, qint64 offset) {
        const qint64 count = std::min<qint64>(maxSize - written, bytes.size() - offset);
        if (count > 0) {
            std::memcpy(data + written, bytes.constData() + offset, size_t(count));
            written += count;
            position += count;
        }
    };
    if (position < m_head.size())
        copyFrom(m_head, position);
    const qint64 fileStart = m_head.size();
    if (written < maxSize && position >= fileStart && position < fileStart + m_fileSize) {
        if (!m_file.seek(position - fileStart))
            return -1;
        const qint64 wanted = std::min(maxSize - written, fileStart + m_fileSize - position);
        const qint64 read = m_file.read(data + written, wanted);
        if (read < 0)
            return -1;
        written += read;
        position += read;
        // Stopping here keeps the tail from landing at the wrong offset; the next call gets no
        // file bytes and returns -1.
        if (read < wanted) // the file shrank under the upload
            return written > 0 ? written : -1;
    }
    const qint64 tailStart = fileStart + m_fileSize;
    if (written < maxSize && position >= tailStart && position < tailStart + m_tail.size())
        copyFrom(m_tail, position - tailStart);
    return written;
}

} // namespace velmora
