#include "SpeechFixture.h"

#include "TestFiles.h"
#include "TestPaths.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QtEndian>

#include <atomic>
#include <cmath>

namespace velmora::test {

namespace {

bool run(const QString &program, const QStringList &arguments, QString *error)
{
    QProcess process;
    // espeak-ng opens a playback stream even when it writes a file. On the audio tests' sound
    // server those streams come and go on the output sink beside the tests that record it, and
    // their latencies change how the sink renders ahead and rewinds: a stream started meanwhile
    // lost its opening from the sink's monitor. The fixtures' makers get no sound server.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent/velmora-no-sound-server"));
    process.setProcessEnvironment(environment);
    // Arguments go straight to the program: no shell sees the phrase.
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        if (error)
            *error = program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAllStandardError());
        return false;
    }
    return true;
}

QString cacheDir()
{
    const QString dir = testCacheDir() + QStringLiteral("/speech");
    QDir().mkpath(dir);
    return dir;
}

} // namespace

double PcmAudio::seconds() const
{
    if (sampleRate <= 0 || channels <= 0)
        return 0;
    return double(samples.size()) / channels / sampleRate;
}

double PcmAudio::rms() const
{
    if (samples.empty())
        return 0;
    double sum = 0;
    for (float s : samples)
        sum += double(s) * s;
    return std::sqrt(sum / samples.size());
}

bool SpeechFixture::available()
{
    return !QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty()
        && !QStandardPaths::findExecutable(QStringLiteral("sox")).isEmpty();
}

QString SpeechFixture::make(const QString &text, const SpeechOptions &options, QString *error)
{
    if (!available()) {
        if (error)
            *error = QStringLiteral("espeak-ng or sox is missing");
        return {};
    }
    QByteArray key = QStringLiteral("%1|%2|%3|%4|%5|%6")
                         .arg(text, options.voice)
                         .arg(options.sampleRate)
                         .arg(options.channels)
                         .arg(options.wordsPerMinute)
                         .arg(options.padSeconds)
                         .toUtf8();
    if (!options.dither)
        key += "|undithered";
    const QString name
        = QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(24));
    const QString target = cacheDir() + QLatin1Char('/') + name + QStringLiteral(".wav");
    // A file left by a maker that ran out of room, or cut short by a crash, is made again rather
    // than handed to every later run.
    if (QFileInfo::exists(target)) {
        if (!readWav(target).samples.empty())
            return target;
        QFile::remove(target);
    }

    // Each maker's own intermediate files: test processes running side by side meet the same new
    // phrase, and a shared name lets one truncate or remove what another is still reading.
    static std::atomic<int> made { 0 };
    const QString own = QStringLiteral(".%1-%2").arg(QCoreApplication::applicationPid()).arg(made++);
    const QString raw = cacheDir() + QLatin1Char('/') + name + own + QStringLiteral(".espeak.wav");
    const QString partial = cacheDir() + QLatin1Char('/') + name + own + QStringLiteral(".partial.wav");
    if (!run(QStringLiteral("espeak-ng"),
            { QStringLiteral("-v"), options.voice, QStringLiteral("-s"), QString::number(options.wordsPerMinute),
                QStringLiteral("-w"), raw, QStringLiteral("--"), text },
            error))
        return {};
    QStringList soxArguments;
    if (!options.dither)
        soxArguments << QStringLiteral("-D");
    soxArguments += QStringList { raw, QStringLiteral("-r"), QString::number(options.sampleRate), QStringLiteral("-c"),
        QString::number(options.channels), QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-e"),
        QStringLiteral("signed-integer"), partial };
    if (options.padSeconds > 0)
        soxArguments << QStringLiteral("pad") << QString::number(options.padSeconds)
                     << QString::number(options.padSeconds);
    bool converted = run(QStringLiteral("sox"), soxArguments, error);
    QFile::remove(raw);
    // A full disk can leave a file the tools reported as written.
    if (converted && readWav(partial).samples.empty()) {
        converted = false;
        if (error)
            *error = QStringLiteral("sox wrote no samples to ") + partial;
    }
    // Moved into place only when complete, so parallel tests never read half a file.
    if (!converted || !moveIntoPlace(partial, target)) {
        QFile::remove(partial);
        return QFileInfo::exists(target) ? target : QString();
    }
    return target;
}

PcmAudio SpeechFixture::readWav(const QString &path)
{
    PcmAudio audio;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return audio;
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return audio;
    qsizetype offset = 12;
    int bitsPerSample = 0;
    while (offset + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(offset, 4);
        const quint32 size = qFromLittleEndian<quint32>(bytes.constData() + offset + 4);
        const qsizetype body = offset + 8;
        if (size > quint32(bytes.size() - body))
            break;
        if (id == "fmt " && size >= 16) {
            audio.channels = qFromLittleEndian<quint16>(bytes.constData() + body + 2);
            audio.sampleRate = int(qFromLittleEndian<quint32>(bytes.constData() + body + 4));
            bitsPerSample = qFromLittleEndian<quint16>(bytes.constData() + body + 14);
        } else if (id == "data" && bitsPerSample == 16) {
            audio.samples.reserve(size / 2);
            for (quint32 i = 0; i + 1 < size; i += 2)
                audio.samples.push_back(qFromLittleEndian<qint16>(bytes.constData() + body + i) / 32768.0f);
        }
        offset = body + size + (size & 1);
    }
    if (bitsPerSample != 16)
        audio.samples.clear();
    return audio;
}

} // namespace velmora::test
