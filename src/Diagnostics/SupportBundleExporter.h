#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

// What a bug report's diagnostics file holds: the build, the system, the capture permissions, the
// transcription choices, the connected apps' names, the latest errors with anything credential- or
// address-shaped removed, and counts of the current call. Never transcript text, prompts or tokens.
struct SupportBundle
{
    struct SessionStats
    {
        qint64 transcriptLineCount = 0;
        qint64 transcriptCharacterCount = 0; // user-perceived characters
        qint64 engineTransitionCount = 0;
        qint64 durationSeconds = 0;

        bool operator==(const SessionStats &) const = default;
    };

    // The gathered values, one per field after the format; the errors raw, oldest first.
    struct Inputs
    {
        QString appVersion;
        QString build;
        QString commit;
        QString architecture;
        bool isTranslated = false;
        QString macOSVersion;
        QMap<QString, QString> permissions;
        QString engine;
        QString localModel;
        QString language;
        QStringList connectedApps;
        QStringList recentErrors;
        std::optional<SessionStats> sessionStats;
    };

    static constexpr int maximumErrors = 20;
    static constexpr int maximumErrorLength = 300; // user-perceived characters, after redaction

    int bundleFormat = 1;
    QString appVersion; // "unknown" when the build carries none
    QString build; // "unknown" when the build carries none
    QString commit; // "unbaked" when the build carries none
    QString architecture;
    bool isTranslated = false;
    QString macOSVersion; // the system's human-readable name and version
    // "microphone" and "screenRecording": "granted", "denied" or "notDetermined".
    QMap<QString, QString> permissions;
    QString engine; // the transcription route's raw value
    QString localModel;
    QString language;
    QStringList connectedApps;
    QStringList recentErrors;
    std::optional<SessionStats> sessionStats;

    bool operator==(const SupportBundle &) const = default;

    // The last errors, each redacted and cut; everything else copied.
    static SupportBundle buildFrom(const Inputs &inputs);
    // Credential-shaped text (private-key blocks, webhook paths, signed web tokens, provider keys
    // and tokens, hex keys, the values of secrets by name and header, escaped, percent-encoded or
    // wrapped over a line break too, the passwords inside addresses and of user options) and
    // e-mail addresses become "[redacted]". Linear in the text's length.
    static QString redact(const QString &text);
    // The same, adding to `looks` how many units its scans looked at: a bounded number per unit.
    static QString redact(const QString &text, qsizetype &looks);

    // Pretty-printed JSON with sorted keys; "sessionStats" left out when absent.
    QByteArray encoded() const;
};

namespace SupportBundleExporter {

// `value` when it is one of `allowed`, else `fallback`: a stored text never reaches the file.
QString allowListed(const QString &value, const QStringList &allowed, const QString &fallback);

// "brindove-support-" + version + "-" + architecture + ".json".
QString proposedFileName(const SupportBundle &bundle);
// Writes the bundle atomically (a file of that name is replaced only once the new one is whole).
// Throws velmora::Error with the system's reason; any earlier file stays as it was.
void write(const SupportBundle &bundle, const QString &path);

} // namespace SupportBundleExporter

} // namespace velmora
