#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The running processes, read from /proc: what call detection knows of the applications that run.
namespace velmora::ProcessList {

struct RunningProcess
{
    qint64 pid = 0;
    // The executable's file name ("firefox-esr", "zoom"); from /proc/<pid>/exe, else the
    // command line's first word, else the kernel's short name. Never empty.
    QString binaryName;
    // The Flatpak application id ("org.mozilla.firefox") when the process runs in a Flatpak.
    std::optional<QString> flatpakID;

    bool operator==(const RunningProcess &) const = default;
};

// Every process whose /proc entry can be read, in ascending pid order. `procRoot` is for tests.
QList<RunningProcess> running(const QString &procRoot = QStringLiteral("/proc"));
// One process; none when it is gone or unreadable.
std::optional<RunningProcess> process(qint64 pid, const QString &procRoot = QStringLiteral("/proc"));

// The readers of the /proc files, apart for tests.
// The application id of a Flatpak's systemd scope ("app-flatpak-org.mozilla.firefox-1234.scope")
// in /proc/<pid>/cgroup; none outside a Flatpak.
std::optional<QString> flatpakIDFromCgroup(const QByteArray &cgroup);
// The file name of the command line's first word (NUL-separated /proc/<pid>/cmdline).
QString binaryNameFromCmdline(const QByteArray &cmdline);

} // namespace velmora::ProcessList
