/*
 * Covers the records of the synthetic call replay: the transcript digest, the status document, the
 * WAV decoder and the loading of the input file. Small builders assemble WAV files byte by byte,
 * so that a test can spoil one part of the layout and leave the rest valid. The decoder tests work
 * on bytes in memory. The input test writes such bytes to a private directory and checks the
 * place, mode, link count, size and digest of the file before its samples count.
 */
#include "Dev/SyntheticCallReplayService.h"

#include "Models/TranscriptEntry.h"

#include "support/ArtifactRoot.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
namespace Replay = SyntheticCallReplayService;

namespace {

// Fixes the zone to UTC, so results do not depend on the time zone of the machine.
QDateTime at(qint64 msecs)
{
    return QDateTime::fromMSecsSinceEpoch(msecs, QTimeZone::utc());
}

// Every call draws a new random id, so two lines built from the same arguments still differ in
// their id.
TranscriptEntry line(TranscriptSource source, const QString &text, qint64 msecs,
    std::optional<QString> speaker = std::nullopt, std::optional<QDateTime> end = std::nullopt)
{
    return TranscriptEntry(
        QUuid::createUuid(), source, text, at(msecs), speaker, std::nullopt, std::nullopt, std::nullopt, end);
}

// Writes the low byte first, as RIFF requires: 16000 is 0x3E80 and becomes 80 3E 00 00.
QByteArray le32(quint32 value)
{
    QByteArray bytes(4, 0);
    for (int i = 0; i < 4; ++i)
        bytes[i] = char(value >> (8 * i));
    return bytes;
}

// The first two bytes of the little-endian form are the low half, so cutting there loses nothing.
QByteArray le16(quint16 value)
{
    return le32(value).left(2);
}

// The size field counts the body without its pad byte. "abc" gives a size of 3 but takes 12 bytes:
// 8 for the header, 3 for the body and 1 for the pad.
QByteArray chunk(const QByteArray &id, const QByteArray &body)
{
    QByteArray bytes = id + le32(quint32(body.size())) + body;
    if (body.size() % 2)
        bytes.append('\0');
    return bytes;
}

// Builds the 16-byte format body. The defaults are PCM, mono, 16 kHz and 16 bits, which gives a
// block of 2 bytes and a rate of 32000 bytes per second; both derived fields follow the arguments,
// so a changed format stays consistent.
QByteArray format(quint16 tag = 1, quint16 channels = 1, quint32 rate = 16000, quint16 bits = 16)
{
    const quint16 align = quint16(channels * bits / 8);
    return le16(tag) + le16(channels) + le32(rate) + le32(rate * align) + le16(align) + le16(bits);
}

// The size covers "WAVE" and the chunks but not the 8 bytes before them, hence the 4.
QByteArray riff(const QByteArray &chunks)
{
    return "RIFF" + le32(quint32(chunks.size() + 4)) + "WAVE" + chunks;
}

QByteArray wav(const QByteArray &samples)
{
    return riff(chunk("fmt ", format()) + chunk("data", samples));
}

} // namespace

TEST(SyntheticReplayRecords, TranscriptDigestIsPinnedAndCountsOnlyTextTimeAndSource)
{
    EXPECT_EQ(Replay::transcriptDigest({}), u"4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945"_s);
    const QList<TranscriptEntry> base = { line(TranscriptSource::mic, u"Ship it/now"_s, 1735689600500),
        line(TranscriptSource::system, u"Café"_s, 1735689601000) };
    // The texts hold a slash and an accented letter, so a change in how either is written before
    // hashing would alter the pinned value.
    EXPECT_EQ(Replay::transcriptDigest(base), u"b7f4a3ed508ac7a01a6c2406852bb1ac15da48727ba5cb5e397063f422bce6fb"_s);

    QList<TranscriptEntry> same = base;
    // The replacement also has a new random id, so this shows that the id is left out of the
    // digest as well.
    same[0] = line(TranscriptSource::mic, u"Ship it/now"_s, 1735689600500, u"Dana"_s, at(1735689609000));
    EXPECT_EQ(Replay::transcriptDigest(same), Replay::transcriptDigest(base)) << "speaker and end time do not count";
    // Each list changes one thing in the first line: its text, its time by a single millisecond,
    // or its source.
    const QList<QList<TranscriptEntry>> changed = {
        { line(TranscriptSource::mic, u"Ship it/no"_s, 1735689600500), base[1] },
        { line(TranscriptSource::mic, u"Ship it/now"_s, 1735689600501), base[1] },
        { line(TranscriptSource::system, u"Ship it/now"_s, 1735689600500), base[1] },
    };
    for (const QList<TranscriptEntry> &lines : changed)
        EXPECT_NE(Replay::transcriptDigest(lines), Replay::transcriptDigest(base));
}

TEST(SyntheticReplayRecords, StatusDocumentLeavesOutWhatHasNoValue)
{
    Replay::Receipt receipt;
    receipt.outcome = u"preparing"_s;
    const QJsonObject plain
        = QJsonDocument::fromJson(Replay::encodeStatus(receipt, u"r-1"_s, std::nullopt, 1.5)).object();
    EXPECT_EQ(plain.keys(), (QStringList { u"appliedAt"_s, u"replay"_s, u"requestID"_s }));
    const QJsonObject replay = plain[u"replay"_s].toObject();
    // Fields that are merely zero or empty are still written, as chunkCount below shows; only
    // those without a value are missing, and they are not written as null.
    EXPECT_EQ(replay.size(), 23);
    for (const QString &absent : { u"recognizerType"_s, u"completedTranscriptSHA256"_s, u"currentCall"_s })
        EXPECT_FALSE(replay.contains(absent)) << absent.toStdString();
    EXPECT_EQ(replay[u"chunkCount"_s].toInt(), 0);

    receipt.currentCall = Replay::CallMetadata { .callID = u"C"_s, .answerStyle = u"standard"_s };
    Replay::Evidence evidence { .callID = u"C"_s,
        .transcript = Replay::transcriptLines({ line(TranscriptSource::system, u"x"_s, 1000) }),
        .pendingDecisionReview = CapturedDecision { .title = u"Falcon"_s, .goalType = u"decision"_s } };
    const QByteArray pretty = Replay::encodeStatus(receipt, u"r-2"_s, evidence, 2);
    // The pretty form indents by two spaces and puts a blank before the colon, which
    // QJsonDocument's own indented output does not do.
    EXPECT_TRUE(pretty.contains("\n  \"evidence\" : {")) << pretty.toStdString();
    const QJsonObject full = QJsonDocument::fromJson(pretty).object();
    // The test sets just two fields of the call, yet 25 keys appear, because the others are
    // written with their defaults.
    EXPECT_EQ(full[u"replay"_s][u"currentCall"_s].toObject().size(), 25);
    EXPECT_EQ(full[u"evidence"_s][u"transcript"_s][0][u"source"_s].toString(), u"system"_s);
    EXPECT_EQ(
        full[u"evidence"_s][u"pendingDecisionReview"_s].toObject().keys(), (QStringList { u"goalType"_s, u"title"_s }));
}

TEST(SyntheticReplayRecords, WavReaderAcceptsOnlyTheFixtureLayout)
{
    // 0xFFFF read as a signed 16-bit sample is -1, so this pair also checks the sign.
    const QByteArray twoSamples = le16(1) + le16(0xFFFF);
    const auto decoded = Replay::decodeWAV(wav(twoSamples));
    ASSERT_TRUE(std::holds_alternative<QList<qint16>>(decoded));
    EXPECT_EQ(std::get<QList<qint16>>(decoded), (QList<qint16> { 1, -1 }));

    const QByteArray fmt18 = format() + le16(0);
    // The chunks may come in either order. In the second row the reader has to step over the pad
    // after "abc", or it would look for the format chunk one byte too early.
    const std::pair<const char *, QByteArray> accepted[] = {
        { "18-byte format chunk", riff(chunk("fmt ", fmt18) + chunk("data", twoSamples)) },
        { "data before format, odd chunk skipped",
            riff(chunk("data", twoSamples) + chunk("LIST", "abc") + chunk("fmt ", format())) },
    };
    for (const auto &[name, bytes] : accepted)
        EXPECT_TRUE(std::holds_alternative<QList<qint16>>(Replay::decodeWAV(bytes))) << name;

    QByteArray wrongSize = wav(twoSamples);
    // Raises the declared size from 40 to 42, two bytes more than the file holds.
    wrongSize[4] = char(wrongSize[4] + 2);
    QByteArray missingPad = riff(chunk("fmt ", format()) + chunk("data", twoSamples) + chunk("LIST", "abc"));
    missingPad.chop(1);
    // Writes the size anew after the pad is cut off, so that the header agrees with the file and
    // only the pad is missing.
    missingPad.replace(4, 4, le32(quint32(missingPad.size() - 8)));
    QByteArray trailing = riff(chunk("fmt ", format()) + chunk("data", twoSamples) + "x");
    // Each refusal gives the same failure value. The stereo and float rows carry 8 data bytes,
    // which is a whole number of their 4-byte blocks, so the format alone is at fault. The LIST
    // chunks filled with "x" make those files longer than the valid 48-byte one, so they cannot be
    // refused for being short.
    const std::pair<const char *, QByteArray> refused[] = {
        { "44.1 kHz", riff(chunk("fmt ", format(1, 1, 44100)) + chunk("data", twoSamples)) },
        { "stereo", riff(chunk("fmt ", format(1, 2)) + chunk("data", twoSamples + twoSamples)) },
        { "8-bit", riff(chunk("fmt ", format(1, 1, 16000, 8)) + chunk("data", twoSamples)) },
        { "float", riff(chunk("fmt ", format(3, 1, 16000, 32)) + chunk("data", twoSamples + twoSamples)) },
        { "second data", riff(chunk("fmt ", format()) + chunk("data", twoSamples) + chunk("data", twoSamples)) },
        { "second format", riff(chunk("fmt ", format()) + chunk("fmt ", format()) + chunk("data", twoSamples)) },
        { "odd data", riff(chunk("fmt ", format()) + chunk("data", "abc") + chunk("LIST", QByteArray(8, 'x'))) },
        { "empty data", riff(chunk("fmt ", format()) + chunk("data", {}) + chunk("LIST", QByteArray(8, 'x'))) },
        { "riff size", wrongSize },
        { "trailing byte", trailing },
        { "missing pad", missingPad },
        { "no format", riff(chunk("data", twoSamples) + chunk("LIST", QByteArray(24, 'x'))) },
        { "short", QByteArray("RIFF") },
    };
    for (const auto &[name, bytes] : refused)
        EXPECT_EQ(
            Replay::decodeWAV(bytes), (std::variant<QList<qint16>, Replay::Failure>(Replay::Failure::unsupportedAudio)))
            << name;

    // 3840000 bytes are 1920000 samples, or 120 seconds at 16 kHz. One sample more is refused.
    const auto longest = Replay::decodeWAV(wav(QByteArray(3840000, '\0')));
    ASSERT_TRUE(std::holds_alternative<QList<qint16>>(longest));
    EXPECT_EQ(std::get<QList<qint16>>(longest).size(), 1920000);
    EXPECT_FALSE(std::holds_alternative<QList<qint16>>(Replay::decodeWAV(wav(QByteArray(3840002, '\0')))));
}

TEST(SyntheticReplayRecords, InputFileMustBeThePrivateFixtureDirectlyInTheRoot)
{
    const test::ArtifactRoot artifacts;
    const QString &root = artifacts.root;
    const QByteArray bytes = wav(le16(7) + le16(8));
    const QString digest = Replay::hash(bytes);
    // Sets the mode explicitly after writing, because the mode of a newly created file would
    // otherwise depend on the umask.
    const auto put = [](const QString &path, const QByteArray &content, mode_t mode = 0600) {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(content);
        file.close();
        ::chmod(QFile::encodeName(path).constData(), mode);
    };
    put(root + u"/call.wav"_s, bytes);
    const auto loaded = Replay::loadInput(root + u"/call.wav"_s, root, digest);
    ASSERT_TRUE(std::holds_alternative<Replay::Input>(loaded));
    EXPECT_EQ(std::get<Replay::Input>(loaded).samples, (QList<qint16> { 7, 8 }));
    EXPECT_EQ(std::get<Replay::Input>(loaded).bytes, bytes.size());
    EXPECT_EQ(std::get<Replay::Input>(loaded).sha256, digest);

    QDir(root).mkdir(u"sub"_s);
    put(root + u"/sub/call.wav"_s, bytes);
    QFile::link(root + u"/call.wav"_s, root + u"/link.wav"_s);
    put(root + u"/group.wav"_s, bytes, 0640);
    // The hard link made next gives this file a second name and a link count of two. Its content,
    // mode and place are all right, so the count is what refuses it.
    put(root + u"/linked.wav"_s, bytes);
    ::link(QFile::encodeName(root + u"/linked.wav"_s).constData(),
        QFile::encodeName(artifacts.dir.path() + u"/second"_s).constData());
    put(root + u"/empty.wav"_s, {});
    // One byte more than 8 MiB.
    put(root + u"/huge.wav"_s, QByteArray(8388609, '\0'));
    QByteArray flipped = bytes;
    // Changes the last sample but keeps the length and layout, so the file is valid audio that no
    // longer matches the digest.
    flipped[flipped.size() - 1] = 9;
    put(root + u"/other.wav"_s, flipped);
    // The empty and oversized files come with their own digests, so a mismatch cannot be what
    // refuses them. "/." and "/sub/.." lead to the root directory itself. The digest is compared
    // as text, so the upper-case form does not match.
    const std::pair<QString, QString> refused[] = {
        { root + u"/sub/call.wav"_s, digest },
        { root + u"/."_s, digest },
        { root + u"/sub/.."_s, digest },
        { root + u"/link.wav"_s, digest },
        { root + u"/group.wav"_s, digest },
        { root + u"/linked.wav"_s, digest },
        { root + u"/empty.wav"_s, Replay::hash({}) },
        { root + u"/huge.wav"_s, Replay::hash(QByteArray(8388609, '\0')) },
        { root + u"/other.wav"_s, digest },
        { root + u"/call.wav"_s, digest.toUpper() },
        { root + u"/missing.wav"_s, digest },
    };
    for (const auto &[path, expected] : refused)
        EXPECT_EQ(Replay::loadInput(path, root, expected),
            (std::variant<Replay::Input, Replay::Failure>(Replay::Failure::invalidInput)))
            << path.toStdString();
    // Has to come last, since no file loads from the root once its group can read it. The same
    // call succeeded at the start of the test.
    artifacts.setMode(0750);
    EXPECT_FALSE(std::holds_alternative<Replay::Input>(Replay::loadInput(root + u"/call.wav"_s, root, digest)));
}

} // namespace VELMORA_UNITY_ID
