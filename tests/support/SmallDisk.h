#pragma once

#include <QString>
#include <QTemporaryDir>

namespace velmora::test {

// A small file system of the test's own at path(), to run out of space on: a tmpfs mounted there
// for the object's life when the process may mount (root, as in CI's containers). Where it may
// not, the folders under path() are made read-only instead, which fails writes there the same
// way for a user that folder permissions bind (not for root). usable() is false when neither
// holds; how() says which one is in use.
class SmallDisk final
{
public:
    explicit SmallDisk(qint64 bytes = 512 * 1024);
    ~SmallDisk();
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool usable() const { return m_mounted || m_permissionsBind; }
    bool isTmpfs() const { return m_mounted; }
    QString how() const;
    QString path() const { return m_folder.path(); }

    // Takes every free byte (or every write right); false when it could not.
    bool fill();
    // Gives it all back.
    void free();

private:
    QTemporaryDir m_folder;
    bool m_mounted = false;
    bool m_permissionsBind = false;
    QString m_mountError;
};

} // namespace velmora::test
