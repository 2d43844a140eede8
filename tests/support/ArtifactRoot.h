#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace velmora::test {

// A secure run's artifact root for one test: "root" inside a fresh temporary folder, made with
// the given mode (0700, owner-only, unless a test wants another).
struct ArtifactRoot
{
    QTemporaryDir dir;
    QString root = dir.path() + QStringLiteral("/root");

    explicit ArtifactRoot(mode_t mode = 0700)
    {
        QDir().mkdir(root);
        ::chmod(QFile::encodeName(root).constData(), mode);
    }

    void setMode(mode_t mode) const { ::chmod(QFile::encodeName(root).constData(), mode); }
};

} // namespace velmora::test
