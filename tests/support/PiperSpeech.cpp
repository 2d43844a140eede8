/*
 * Speaks a text with piper, converts it with sox to 16 kHz mono 16-bit WAV and caches the file
 * under a hash of the request. PiperSpeech::make() answers from the cache when it can; otherwise
 * it gets the voice from fetchedVoice(), runs both programs and moves the result into place.
 * fetchedVoice() downloads a voice's model and configuration at a fixed commit and checks them
 * against the hub's listing. New files are first written under names that carry the process id, so
 * parallel test processes do not write over each other.
 */
#include "support/PiperSpeech.h"

#include "Platform/ModelHubClient.h"
#include "Platform/Sha256.h"
#include "support/RealWhisperModels.h"
#include "support/RunAsync.h"
#include "support/SpeechFixture.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <atomic>
#include <map>

using namespace Qt::StringLiterals;

namespace velmora::test {

namespace {

const QString voicesRepository = u"rhasspy/piper-voices"_s;
// The voices as the tests first heard them: a later commit may retrain one.
const QString voicesCommit = u"787e2bde51f316fdd6727dbe37b765f37c766413"_s;
constexpr qint64 largestVoice = 256ll * 1024 * 1024;

QString piperProgram()
{
    return testPeersDir() + u"/piper/bin/piper"_s;
}

// The voice's folder in the repository: en_US-john-medium lies in en/en_US/john/medium/.
std::optional<QString> voiceFolder(const QString &voice)
{
    // For en_US-john-medium the captures are en_US, en, john and medium. Neither a slash nor a dot
    // can match, so a voice name cannot lead out of the cache folder.
    static const QRegularExpression name(u"^(([a-z]{2,3})_[A-Z]{2})-([a-z0-9_]+)-(x_low|low|medium|high)$"_s);
    const QRegularExpressionMatch match = name.match(voice);
    if (!match.hasMatch())
        return std::nullopt;
    return u"%1/%2/%3/%4"_s.arg(match.captured(2), match.captured(1), match.captured(3), match.captured(4));
}

bool matchesListing(const QString &path, const ModelHubClient::RepositoryFile &listed)
{
    QFile file(path);
    // The size is compared first, so a cut-off download is refused without reading and hashing it.
    if (!file.open(QIODevice::ReadOnly) || file.size() != listed.size)
        return false;
    const QByteArray bytes = file.readAll();
    // Files listed with a SHA-256 are checked by it; the others fall back to their git blob id.
    if (!listed.sha256.isEmpty()) {
        Sha256 digest;
        digest.addData(bytes);
        return digest.result().toHex() == listed.sha256;
    }
    // Git's id for a blob is the SHA-1 of the word "blob", a space, the size in decimal, a zero
    // byte and the content, so a 5-byte file is hashed behind "blob 5" and the zero byte.
    QCryptographicHash blob(QCryptographicHash::Sha1);
    blob.addData(u"blob %1"_s.arg(bytes.size()).toLatin1());
    // The length is given explicitly, because a view made from the bare literal would stop at the
    // zero byte and be empty.
    blob.addData(QByteArrayView("\0", 1));
    blob.addData(bytes);
    return blob.result().toHex() == listed.blobSha1;
}

// The voice's model and its configuration, fetched and checked once per machine.
std::optional<std::pair<QString, QString>> fetchedVoice(const QString &voice, QString *error)
{
    // Held through the download, so threads of one process fetch a voice once. Failures are not
    // remembered, and the next call tries again.
    static QMutex lock;
    static std::map<QString, std::pair<QString, QString>> fetched;
    QMutexLocker held(&lock);
    if (const auto found = fetched.find(voice); found != fetched.end())
        return found->second;
    const std::optional<QString> folder = voiceFolder(voice);
    if (!folder) {
        *error = u"not a piper voice's name: "_s + voice;
        return std::nullopt;
    }
    // The commit is part of the path, so pinning another one never picks up files of the old.
    const QString root = modelCacheRoot() + u"/piper-voices/"_s + voicesCommit;
    const QString model = root + u'/' + *folder + u'/' + voice + u".onnx"_s;
    const QString config = model + u".json"_s;
    // Each file is checked once fetched and renamed into place only then: one in place is whole.
    if (!QFileInfo::exists(model) || !QFileInfo::exists(config)) {
        QNetworkAccessManager network;
        ModelHubClient hub(network);
        try {
            const QList<ModelHubClient::RepositoryFile> listing
                = runAsync(hub.listFiles(TaskContext(), voicesRepository, voicesCommit), std::chrono::minutes(2));
            for (const QString &target : { model, config }) {
                // One of the two may be there already, for instance when an earlier run failed on
                // the other.
                if (QFileInfo::exists(target))
                    continue;
                // Cuts off the root and its slash, which leaves the path as the repository lists
                // it: en/en_US/john/medium/en_US-john-medium.onnx.
                const QString path = target.mid(root.size() + 1);
                const auto listed = std::find_if(listing.begin(), listing.end(),
                    [&](const ModelHubClient::RepositoryFile &file) { return file.path == path; });
                if (listed == listing.end()) {
                    *error = u"the voice repository has no "_s + path;
                    return std::nullopt;
                }
                QDir().mkpath(QFileInfo(target).path());
                const QString partial = u"%1.%2.partial"_s.arg(target).arg(QCoreApplication::applicationPid());
                runAsync(
                    hub.downloadFile(TaskContext(), voicesRepository, voicesCommit, path, partial, largestVoice, {}),
                    std::chrono::minutes(10));
                if (!matchesListing(partial, *listed)) {
                    QFile::remove(partial);
                    *error = u"the hub's "_s + path + u" does not match its listed digest"_s;
                    return std::nullopt;
                }
                // A failed move is no error when the target exists by now: another process has put
                // its own checked copy there.
                if (!moveIntoPlace(partial, target) && !QFileInfo::exists(target)) {
                    QFile::remove(partial);
                    *error = u"could not keep "_s + target;
                    return std::nullopt;
                }
            }
        } catch (const Error &failure) {
            *error = u"the voice could not be fetched: "_s + failure.message();
            return std::nullopt;
        } catch (const RunTimedOut &) {
            *error = u"the model hub did not answer in time"_s;
            return std::nullopt;
        }
    }
    return fetched[voice] = { model, config };
}

bool run(const QString &program, const QStringList &arguments, const QByteArray &input, QString *error)
{
    QProcess process;
    // Arguments go straight to the program and the text on its standard input: no shell sees it.
    process.start(program, arguments);
    if (process.waitForStarted(30000)) {
        process.write(input);
        // Ends the program's standard input, so that a reader waiting for more text can finish.
        process.closeWriteChannel();
    }
    // A program that never started also ends up here, since waitForFinished() returns false when
    // nothing runs.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = program + u" failed: "_s + QString::fromLocal8Bit(process.readAllStandardError());
        return false;
    }
    return true;
}

} // namespace

bool PiperSpeech::available()
{
    return QFileInfo(piperProgram()).isExecutable() && !QStandardPaths::findExecutable(u"sox"_s).isEmpty();
}

// `error` must not be null: the failure paths write to it unchecked.
QString PiperSpeech::make(const QString &text, const QString &voice, double lengthScale, QString *error)
{
    if (!available()) {
        *error = u"piper or sox is missing: run scripts/install-deps"_s;
        return {};
    }
    // Holds the text, voice, commit and length scale. The noise and sox options below are not in
    // it, so changing those needs a change here too, or old recordings are returned.
    const QByteArray key = u"piper|%1|%2|%3|%4"_s.arg(text, voice, voicesCommit).arg(lengthScale).toUtf8();
    const QString dir = testCacheDir() + u"/speech"_s;
    QDir().mkpath(dir);
    const QString target = dir + u'/'
        + QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(24)) + u".wav"_s;
    if (QFileInfo::exists(target)) {
        // A cached file without samples is deleted and made again.
        if (!SpeechFixture::readWav(target).samples.empty())
            return target;
        QFile::remove(target);
    }
    const auto files = fetchedVoice(voice, error);
    if (!files)
        return {};
    // The process id separates processes, and this counter separates calls within one.
    static std::atomic<int> made { 0 };
    const QString own = u".%1-%2"_s.arg(QCoreApplication::applicationPid()).arg(made++);
    const QString raw = target + own + u".piper.wav"_s;
    // Keeps the .wav ending, from which sox takes the output format.
    const QString partial = target + own + u".partial.wav"_s;
    // With both noise scales at 0 piper adds no random variation, so the same request gives the
    // same speech.
    const bool spoken = run(piperProgram(),
        { u"-m"_s, files->first, u"-c"_s, files->second, u"--noise-scale"_s, u"0"_s, u"--noise-w-scale"_s, u"0"_s,
            u"--length-scale"_s, QString::number(lengthScale), u"-f"_s, raw },
        text.toUtf8() + '\n', error);
    // sox runs only after piper succeeded. Its -D turns off dithering, which would add noise to
    // the samples.
    const bool converted = spoken
        && run(u"sox"_s,
            { u"-D"_s, raw, u"-r"_s, u"16000"_s, u"-c"_s, u"1"_s, u"-b"_s, u"16"_s, u"-e"_s, u"signed-integer"_s,
                partial },
            {}, error);
    QFile::remove(raw);
    // The samples are read back before the move, so an empty recording never enters the cache.
    if (!converted || SpeechFixture::readWav(partial).samples.empty() || !moveIntoPlace(partial, target)) {
        QFile::remove(partial);
        // Fills in a message only where run() has not left its own.
        if (converted && error->isEmpty())
            *error = u"sox wrote no samples to "_s + partial;
        // Another process may have finished the same recording meanwhile, and its file serves as
        // well.
        return QFileInfo::exists(target) ? target : QString();
    }
    return target;
}

} // namespace velmora::test
