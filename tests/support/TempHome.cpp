#include "TempHome.h"

#include "Platform/Settings/UserDefaults.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace velmora::test {

namespace {
struct Variable
{
    const char *name;
    const char *folder;
};
constexpr Variable variables[] = {
    { "HOME", "home" },
    { "XDG_CONFIG_HOME", "config" },
    { "XDG_DATA_HOME", "data" },
    { "XDG_CACHE_HOME", "cache" },
    { "XDG_STATE_HOME", "state" },
    { "XDG_RUNTIME_DIR", "runtime" },
};
std::string runFolder;
pid_t runFolderOwner = 0;

void removeRunFolder()
{
    if (runFolder.empty() || ::getpid() != runFolderOwner)
        return;
    std::error_code error;
    std::filesystem::remove_all(runFolder, error);
}

// A home's own folder, in a temporary folder of the run's own. The test main makes that folder;
// any other program (a bench) gets one at its first home, removed at its exit, so that what its
// stores' threads write after a home has gone goes too.
QString homeTemplate()
{
    if (!qEnvironmentVariableIsSet(TempHome::runFolderVariable)) {
        QTemporaryDir own(QDir::tempPath() + QStringLiteral("/brindove-run-XXXXXX"));
        if (own.isValid()) {
            own.setAutoRemove(false);
            runFolder = QFile::encodeName(own.path()).toStdString();
            runFolderOwner = ::getpid();
            std::atexit(removeRunFolder);
            qputenv("TMPDIR", QFile::encodeName(own.path()));
            qputenv(TempHome::runFolderVariable, QFile::encodeName(own.path()));
        }
    }
    return QDir::tempPath() + QStringLiteral("/brindove-test-XXXXXX");
}

} // namespace

TempHome::TempHome()
    : m_dir(homeTemplate())
{
    if (!m_dir.isValid())
        return;
    for (const Variable &variable : variables) {
        const QByteArray name(variable.name);
        m_saved[name] = qEnvironmentVariableIsSet(variable.name) ? std::optional(qgetenv(variable.name)) : std::nullopt;
        const QString folder = m_dir.filePath(QString::fromLatin1(variable.folder));
        QDir().mkpath(folder);
        // Qt refuses a runtime directory that others can read.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv(variable.name, QFile::encodeName(folder));
    }
}

TempHome::~TempHome()
{
    // Settings written in this home reach its files before the folder goes, not a moment after.
    UserDefaults::flushAll();
    for (const auto &[name, value] : m_saved) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
}

QString TempHome::home() const
{
    return m_dir.filePath(QStringLiteral("home"));
}
QString TempHome::configHome() const
{
    return m_dir.filePath(QStringLiteral("config"));
}
QString TempHome::dataHome() const
{
    return m_dir.filePath(QStringLiteral("data"));
}
QString TempHome::cacheHome() const
{
    return m_dir.filePath(QStringLiteral("cache"));
}
QString TempHome::stateHome() const
{
    return m_dir.filePath(QStringLiteral("state"));
}
QString TempHome::runtimeDir() const
{
    return m_dir.filePath(QStringLiteral("runtime"));
}

} // namespace velmora::test
