#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

class UserDefaults;

// What a bug report's diagnostics file holds. Built from an allow-list: the build, the system,
// settings that are switches or choices from a fixed list, the connected apps' names and counts.
// Nothing a user wrote or said, no address, token, key, redaction term, glossary or role.
struct SupportBundle
{
    struct SessionStats
    {
        qint64 transcriptLineCount = 0;
        qint64 transcriptCharacterCount = 0; // user-perceived characters
        qint64 durationSeconds = 0;

        bool operator==(const SessionStats &) const = default;
    };

    QString appVersion; // "unknown" when the build carries none
    QString architecture;
    QString osVersion;
    QString engine; // the transcription route's raw value
    QString localModel; // an id of the fixed list, or "custom"
    QString language; // a code of the fixed list, or "other"
    // Each allow-listed switch that is stored, by its key.
    QMap<QString, bool> settings;
    QStringList connectedApps;
    qint64 savedCallCount = 0;
    std::optional<SessionStats> sessionStats;

    bool operator==(const SupportBundle &) const = default;

    // Pretty-printed JSON with sorted keys; "sessionStats" left out when absent.
    QByteArray encoded() const;
};

namespace SupportBundleExporter {

// The settings a bundle may carry: switches only, never text.
const QStringList &allowedSwitchKeys();
// The allowed switches that `defaults` holds as Booleans.
QMap<QString, bool> allowedSwitches(const UserDefaults &defaults);
// `value` when it is one of `allowed`, else `fallback`: a stored text never reaches the file.
QString allowListed(const QString &value, const QStringList &allowed, const QString &fallback);

// "brindove-support-" + version + "-" + architecture + ".json".
QString proposedFileName(const SupportBundle &bundle);
// Writes the bundle atomically (a file of that name is replaced only once the new one is whole).
// Throws velmora::Error with the system's reason; any earlier file stays as it was.
void write(const SupportBundle &bundle, const QString &path);

} // namespace SupportBundleExporter

} // namespace velmora
