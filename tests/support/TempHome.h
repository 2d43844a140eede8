#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <map>
#include <optional>

namespace velmora::test {

// Points HOME and every XDG directory at fresh folders for the lifetime of the object, and
// puts the previous values back afterwards, so a test never reads or writes the real user's
// settings, keyring files or saved meetings.
class TempHome final
{
public:
    // Names the temporary folder of the whole run, which its programs share and which goes when
    // the program that made it ends.
    static constexpr const char *runFolderVariable = "VELMORA_TEST_RUN_FOLDER";

    TempHome();
    ~TempHome();
    TempHome(const TempHome &) = delete;
    TempHome &operator=(const TempHome &) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString home() const;
    QString configHome() const;
    QString dataHome() const;
    QString cacheHome() const;
    QString stateHome() const;
    QString runtimeDir() const;

private:
    QTemporaryDir m_dir;
    std::map<QByteArray, std::optional<QByteArray>> m_saved;
};

} // namespace velmora::test
