/*
 * Checks the values and monitors around local transcription: script mismatch for a pinned
 * language, frozen recording settings, the local model catalogue and its downgrade steps, download
 * progress, word tokens and recent speech verdicts. Download times are passed in or read from a
 * ManualClock, so estimates and pacing can be checked exactly. State is local to each test except
 * for SpeechQualityMonitor::shared, which its test clears before and after use.
 */
#include "ScriptedWhisperRuntime.h"

#include "Config/ConfigTestEnvironment.h"
#include "Config/LocalWhisperModel.h"
#include "Platform/Async/Clock.h"
#include "Platform/ModelFileInstaller.h"
#include "Platform/Whisper/WhisperModelSources.h"
#include "Transcription/LocalModelDownloadMonitor.h"
#include "Transcription/LocalRecognitionBoost.h"
#include "Transcription/PinnedLanguageMonitor.h"
#include "Transcription/RecordingSettingsSnapshot.h"
#include "Transcription/SpeechQualityMonitor.h"
#include "Transcription/TranscriptDeduplicator.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

using Script = PinnedLanguageMonitor::Script;

const QString cyrillicLine = u"Привет всем, начинаем встречу"_s;
const QString devanagariLine = u"नमस्ते सभी को आज की बैठक"_s;

// observing leaves its monitor as it is and returns the next one, so each step must be assigned
// back; the caller gets the state after the last line.
PinnedLanguageMonitor feed(const QString &pinned, const QStringList &lines)
{
    PinnedLanguageMonitor monitor(pinned);
    for (const QString &line : lines)
        monitor = monitor.observing(line);
    return monitor;
}

} // namespace

TEST(PinnedLanguageMonitor, threeJudgedLinesInOneOtherScriptLatchAMismatch)
{
    const auto mismatch = PinnedLanguageMonitor::Verdict::mismatch(u"en"_s, Script::cyrillic);
    // Two lines are one short of the three needed. The third latches the verdict, which names both
    // the pinned language and the script seen.
    EXPECT_FALSE(feed(u"en"_s, { cyrillicLine, cyrillicLine }).latched.has_value());
    EXPECT_EQ(feed(u"en"_s, { cyrillicLine, cyrillicLine, cyrillicLine }).latched, mismatch);
    // A short line neither advances nor breaks the streak.
    const PinnedLanguageMonitor withShort = feed(u"en"_s, { cyrillicLine, cyrillicLine, u"да да"_s });
    EXPECT_EQ(withShort.wrongStreak, 2);
    EXPECT_EQ(withShort.observing(cyrillicLine).latched, mismatch);
    // Another script restarts it; a mixed line below 0.8 foreign resets it.
    const PinnedLanguageMonitor switched = feed(u"en"_s, { cyrillicLine, cyrillicLine, devanagariLine });
    EXPECT_EQ(switched.wrongStreak, 1);
    EXPECT_EQ(switched.streakScript, Script(Script::devanagari));
    // Ten Cyrillic letters out of thirteen are about 0.77, under 0.8, so the streak and its script
    // are cleared. judgedAnySegment stays true, since a reset does not undo the judging.
    const PinnedLanguageMonitor mixed = feed(u"en"_s, { cyrillicLine, u"абвгдежзий abc"_s });
    EXPECT_EQ(mixed.wrongStreak, 0);
    EXPECT_FALSE(mixed.streakScript.has_value());
    EXPECT_TRUE(mixed.judgedAnySegment);

    const PinnedLanguageMonitor latched = feed(u"en"_s, { cyrillicLine, cyrillicLine, cyrillicLine });
    // Once latched, the monitor ignores further lines: even plain English returns an equal state,
    // so the verdict is final for that monitor.
    EXPECT_EQ(latched.observing(u"this is plainly english text now"_s), latched);
}

TEST(PinnedLanguageMonitor, pinnedLanguagesAndCountedScripts)
{
    // Case and outer spaces do not matter when the script is looked up, yet the pinned text is
    // kept exactly as given.
    const PinnedLanguageMonitor spaced(u" RU "_s);
    EXPECT_EQ(spaced.pinnedLanguage, u" RU "_s);
    EXPECT_EQ(spaced.pinnedScript, Script(Script::cyrillic));
    for (const QString &language : { u"multi"_s, u"ko"_s }) {
        const PinnedLanguageMonitor never = feed(language, { cyrillicLine, cyrillicLine, cyrillicLine });
        EXPECT_FALSE(never.latched.has_value());
        EXPECT_FALSE(never.judgedAnySegment);
    }
    // Hangul, digits and punctuation count for nothing; kana counts as Japanese.
    EXPECT_FALSE(feed(u"en"_s, { u"안녕하세요 여러분 오늘 회의를 시작합니다 123!!"_s }).judgedAnySegment);
    const QString kana = u"こんにちはみなさんきょうはかいぎです"_s;
    EXPECT_EQ(feed(u"en"_s, { kana, kana, kana }).latched,
        PinnedLanguageMonitor::Verdict::mismatch(u"en"_s, Script::japanese));
    EXPECT_EQ(Script::fromRawValue(u"devanagari"_s), Script(Script::devanagari));
    EXPECT_EQ(Script::allCases().size(), 4);
}

TEST(RecordingSettingsSnapshot, freezesTheNineSettingsWithTheirDefaults)
{
    UserDefaults defaults = UserDefaults::inMemory();
    const Config::Environment environment = defaultBuildEnvironment();
    const RecordingSettingsSnapshot first = RecordingSettingsSnapshot::configured(defaults, environment);
    EXPECT_EQ(first.glossary, QString());
    EXPECT_FALSE(first.assemblyDiarization);
    EXPECT_FALSE(first.parakeetRussianDriftGuardEnabled);
    EXPECT_FALSE(first.postStopFinalPassEnabled);
    EXPECT_TRUE(first.localSpeakerDiarizationEnabled);
    EXPECT_EQ(first.language, u"multi"_s);
    EXPECT_EQ(RecordingSettingsSnapshot::configured(defaults, environment), first);

    const QList<std::function<void()>> changes {
        [&] { defaults.setString(u"transcription.glossary"_s, u"Kestrom"_s); },
        [&] { defaults.setBool(u"transcription.assemblyDiarization"_s, true); },
        [&] { defaults.setBool(u"transcription.parakeetRussianDriftGuard"_s, true); },
        [&] { defaults.setBool(u"transcription.postStopFinalPass"_s, true); },
        [&] { defaults.setBool(u"transcription.localSpeakerDiarization"_s, false); },
        [&] { defaults.setBool(u"mic.noiseSuppression"_s, true); },
        [&] { defaults.setString(u"transcription.language"_s, u"ru"_s); },
        [&] { defaults.setString(u"transcription.localModel"_s, u"base"_s); },
    };
    // Each snapshot is compared with the one just before it, not with the first, while the stored
    // changes pile up. So every key must make a difference by itself; a setting left out of the
    // snapshot or its equality would fail at its index.
    RecordingSettingsSnapshot previous = first;
    for (qsizetype index = 0; index < changes.size(); ++index) {
        changes[index]();
        const RecordingSettingsSnapshot next = RecordingSettingsSnapshot::configured(defaults, environment);
        EXPECT_NE(next, previous) << index;
        previous = next;
    }
    // A stored value of the wrong kind reads as false.
    defaults.setString(u"transcription.postStopFinalPass"_s, u"yes"_s);
    // The key held true after the loop, so false here comes from the text value and not from a
    // leftover.
    EXPECT_FALSE(RecordingSettingsSnapshot::configured(defaults, environment).postStopFinalPassEnabled);
}

TEST(LocalWhisperModel, catalogueQuotingAndDownloadSizes)
{
    ASSERT_EQ(LocalWhisperModel::options().size(), 3);
    EXPECT_TRUE(LocalWhisperModel::options()[0].caption.startsWith(u"Quickest to start"_s));
    // The lookup ignores case and outer whitespace but wants the full name: large-v3 is refused
    // although large-v3-v20240930 is accepted.
    EXPECT_TRUE(LocalWhisperModel::supportsVerbatimQuoting(u"  Small\n"_s));
    EXPECT_TRUE(LocalWhisperModel::supportsVerbatimQuoting(u"large-v3-v20240930"_s));
    for (const QString &id : { u"base"_s, u"large-v3"_s, u""_s, u"tiny"_s })
        EXPECT_FALSE(LocalWhisperModel::supportsVerbatimQuoting(id)) << id.toStdString();
    EXPECT_EQ(LocalWhisperModel::approxDownloadForThisMac(u"large-v3"_s, true), u"~1.5 GB"_s);
    EXPECT_EQ(LocalWhisperModel::approxDownloadForThisMac(u"giant"_s, true), u"~290 MB"_s);
    // Without an ID the size follows from the machine described by the other arguments: this one
    // gives ~290 MB, the one after the loop ~1.5 GB.
    EXPECT_EQ(
        LocalWhisperModel::approxDownloadForThisMac(std::nullopt, false, 64, std::nullopt, std::nullopt), u"~290 MB"_s);
    // Each size as shown is within a tenth of what the built-in catalogue downloads.
    for (const LocalWhisperModel &option : LocalWhisperModel::options()) {
        SCOPED_TRACE(option.id.toStdString());
        const std::optional<WhisperModelSource> source
            = WhisperModelSource::find(WhisperModelSource::catalogue(), option.id);
        ASSERT_TRUE(source.has_value());
        // The text after the tilde is cut into a number and a unit: ~1.5 GB becomes 1.5 and GB,
        // then 1.5e9 bytes. Units are decimal, and the ratio to the manifest's total may be off by
        // 0.1 at most.
        const QStringList parts = option.approxDownload.mid(1).split(u' ');
        ASSERT_EQ(parts.size(), 2);
        const double shown = parts[0].toDouble() * (parts[1] == u"GB"_s ? 1e9 : 1e6);
        EXPECT_NEAR(shown / double(source->manifest.totalSize()), 1.0, 0.1) << option.approxDownload.toStdString();
    }
    EXPECT_EQ(LocalWhisperModel::approxDownloadForThisMac(std::nullopt, true, 32, Hardware::AppleChipTier::max, 1),
        u"~1.5 GB"_s);
    // The chip tier can outweigh the larger number: M4 with 24 gets small, while M3 Pro with 18
    // gets large-v3-v20240930.
    EXPECT_EQ(LocalWhisperModel::recommendedDefault(true, 24, Hardware::appleChipTier(u"Apple M4"_s), 4), u"small"_s);
    EXPECT_EQ(LocalWhisperModel::recommendedDefault(true, 18, Hardware::appleChipTier(u"Apple M3 Pro"_s), 3),
        u"large-v3-v20240930"_s);
}

TEST(LocalWhisperModel, aModelIsDownloadedOnlyWhenTheInstallerPutEveryFileInPlace)
{
    QTemporaryDir documents;
    ScriptedRuntime runtime;
    const WhisperModelManifest manifest = *runtime.modelManifest(u"small"_s);
    EXPECT_FALSE(LocalWhisperModel::isDownloaded(u"small"_s, runtime, documents.path()));
    EXPECT_FALSE(LocalWhisperModel::isDownloaded(u"small"_s, runtime, std::nullopt));

    // Built with the installer's own path function, so the file written below lands where an
    // install would put it.
    const QDir folder(
        ModelFileInstaller::installedFolder(LocalWhisperModel::modelsDirectory(documents.path()), manifest));
    ASSERT_TRUE(QDir().mkpath(folder.path()));
    EXPECT_TRUE(folder.path().endsWith(u"/huggingface/models/scripted/whisper/openai_whisper-small"_s));
    QFile file(folder.filePath(u"model.bin"_s));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("abc");
    file.close();
    // The files alone, without the installer's marker, are a partial download.
    EXPECT_FALSE(LocalWhisperModel::isDownloaded(u"small"_s, runtime, documents.path()));
}

TEST(LocalRecognitionBoost, stepsDownTheLadderAndExplainTheTradeOff)
{
    using LocalRecognitionBoost::previousStep;
    // The current model comes back under its full name, large-v3-v20240930, and the step goes down
    // to small.
    EXPECT_EQ(previousStep(u"large-v3"_s),
        (LocalRecognitionBoost::Downgrade { u"large-v3-v20240930"_s, u"small"_s, u"Better"_s }));
    EXPECT_EQ(previousStep(u"small"_s), (LocalRecognitionBoost::Downgrade { u"small"_s, u"base"_s, u"Basic"_s }));
    EXPECT_EQ(previousStep(u"base"_s), std::nullopt);
    EXPECT_EQ(previousStep(u"medium"_s), std::nullopt);

    const LocalRecognitionBoost::Upgrade toBest { u"small"_s, u"large-v3-v20240930"_s, u"Best"_s, u"~1.5 GB"_s, false };
    EXPECT_EQ(toBest.caution(),
        u"Best catches more names and jargon, but uses noticeably more CPU — your computer will run hotter and "
        u"the battery will drain faster. First use downloads ~1.5 GB. Applies to your next recording; audio "
        u"still stays on this computer."_s);
    LocalRecognitionBoost::Upgrade downloaded = toBest;
    downloaded.targetDownloaded = true;
    EXPECT_FALSE(downloaded.caution().contains(u"First use downloads"_s));
    EXPECT_EQ(previousStep(u"small"_s)->caution(),
        u"Basic uses noticeably less CPU — your computer runs cooler and the battery lasts longer — but it "
        u"misses more names and jargon. Applies to your next recording; audio still stays on this computer."_s);
}

TEST(LocalModelDownloadMonitor, reportsClampedProgressAndEstimatesTheTimeLeft)
{
    // The percentage is cut, not rounded: 42.7 shows as 42. Longer times are given in whole
    // minutes, so 150 s, or 2.5 minutes, reads about 3.
    EXPECT_EQ(LocalModelDownloadMonitor::statusLine(0.427, std::nullopt), u"42%"_s);
    EXPECT_EQ(LocalModelDownloadMonitor::statusLine(0.427, 59), u"42% · under a minute left"_s);
    EXPECT_EQ(LocalModelDownloadMonitor::statusLine(0.427, 150), u"42% · about 3 min left"_s);

    LocalModelDownloadMonitor monitor;
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1767600000, Qt::UTC);
    EXPECT_EQ(monitor.status(start), std::nullopt);
    // Values outside 0 to 1 are clamped: 1.4 becomes 1.0 and -0.2 becomes 0.0. The first report
    // fixes the start time and later ones leave it, as the estimate below counts from it.
    monitor.report(1.4, start);
    EXPECT_EQ(monitor.fraction(), 1.0);
    monitor.report(-0.2, start.addSecs(5));
    EXPECT_EQ(monitor.fraction(), 0.0);
    EXPECT_EQ(monitor.startedAt(), start);
    // At 0% there is no rate to work from, so the line carries no time left.
    EXPECT_EQ(monitor.status(start.addSecs(10)), u"0%"_s);
    monitor.report(0.25, start.addSecs(60));
    // 60 s for a quarter: 180 s left.
    EXPECT_EQ(monitor.status(start.addSecs(60)), u"25% · about 3 min left"_s);

    // The bytes while it runs; none once it ends, and a late report after the end is dropped.
    monitor.reportBytes(36'250'000, 145'000'000);
    EXPECT_EQ(monitor.bytes(), (LocalModelDownloadMonitor::Bytes { 36'250'000, 145'000'000 }));
    monitor.setFraction(std::nullopt);
    EXPECT_EQ(monitor.bytes(), std::nullopt);
    monitor.reportBytes(145'000'000, 145'000'000);
    EXPECT_EQ(monitor.bytes(), std::nullopt);

    // The whole-file check: the share of the bytes on disk, no time left, until the next report.
    monitor.reportChecking(145'000'000);
    EXPECT_EQ(monitor.fraction(), std::nullopt);
    monitor.report(0.99, start);
    monitor.reportBytes(36'250'000, 145'000'000);
    // The check brings its own share, 145,000,000 of 145,000,000 bytes, so the fraction goes from
    // 0.99 to 1.0.
    monitor.reportChecking(145'000'000);
    EXPECT_TRUE(monitor.isChecking());
    EXPECT_EQ(monitor.status(start.addSecs(90)), u"Checking the download…"_s);
    EXPECT_EQ(monitor.fraction(), 1.0);
    // A byte report means that the download is moving again, which ends the check and its text.
    monitor.reportBytes(145'000'000, 145'000'000);
    EXPECT_FALSE(monitor.isChecking());
    EXPECT_NE(monitor.status(start.addSecs(90)), u"Checking the download…"_s);
    monitor.setFraction(std::nullopt);

    // The conversion after a download: its own text and share, no bytes, nothing while idle.
    monitor.reportConverting(0.5);
    EXPECT_EQ(monitor.fraction(), std::nullopt);
    monitor.report(1.0, start);
    monitor.reportBytes(145'000'000, 145'000'000);
    monitor.reportChecking(145'000'000);
    // Converting replaces the check: 0.427 becomes the fraction and the bytes vanish. A late byte
    // report must not bring them back, or a view would show download figures during the
    // conversion.
    monitor.reportConverting(0.427);
    EXPECT_EQ(monitor.status(start.addSecs(90)), u"Converting the model… 42%"_s);
    EXPECT_EQ(monitor.fraction(), 0.427);
    EXPECT_EQ(monitor.bytes(), std::nullopt);
    monitor.reportBytes(145'000'000, 145'000'000);
    EXPECT_EQ(monitor.bytes(), std::nullopt);
    // Ending the run also clears the converting step, so the next report starts a fresh download.
    // No time has passed since its start, so 10% stands alone.
    monitor.setFraction(std::nullopt);
    monitor.report(0.1, start);
    EXPECT_EQ(monitor.status(start), u"10%"_s);
}

// A download reports every few kilobytes; a view hears of it only when what it shows changes, a
// few times a second at most, and of every step, every step's 100% and the end at once.
TEST(LocalModelDownloadMonitor, announcesWhatAViewShowsAFewTimesASecondAndEveryStepAtOnce)
{
    using namespace std::chrono_literals;
    using Step = LocalModelDownloadMonitor::Step;
    ManualClock clock;
    LocalModelDownloadMonitor monitor(clock);
    // What a view would read at the moment of a signal. It is copied then, because the monitor may
    // have moved on by the time a check runs.
    struct Announced
    {
        Step step;
        QString status;
        bool bytes;
    };
    QList<Announced> announced;
    // Sender and receiver are the same object on one thread, so the slot runs inside the emit and
    // sees the state just announced.
    QObject::connect(&monitor, &LocalModelDownloadMonitor::fractionChanged, &monitor, [&] {
        announced.append(
            { monitor.step(), monitor.status(clock.now()).value_or(QString()), monitor.bytes().has_value() });
    });
    const auto steps = [&](qsizetype from = 0) {
        QList<Step> seen;
        for (qsizetype at = from; at < announced.size(); ++at)
            seen.append(announced.at(at).step);
        return seen;
    };

    monitor.setStartedAt(clock.now());
    monitor.setFraction(0.0);
    ASSERT_EQ(announced.size(), 1);
    EXPECT_EQ(announced.first().status, u"0%"_s);

    // 2.5 s of 50,000 reports of 18 KB (923 MB): announced at most every quarter second.
    constexpr int reports = 50'000;
    constexpr qint64 total = qint64(reports) * 18'000;
    // The clock gains 1 ms every 20th report, 2,499 ms over the loop, though the reports number
    // 49,999. One announcement per 250 ms at most leaves no more than 2500 / 250 + 1 = 11.
    for (int at = 1; at < reports; ++at) {
        if (at % 20 == 0)
            clock.advance(1ms);
        monitor.report(double(at) / reports, clock.now());
        monitor.reportBytes(qint64(at) * 18'000, total);
    }
    // Leaves out the announcement made at the start. The floor of 5 catches pacing that holds back
    // nearly everything.
    const qsizetype downloading = announced.size() - 1;
    EXPECT_GE(downloading, 5);
    EXPECT_LE(downloading, 2500 / 250 + 1);
    EXPECT_EQ(steps(), QList<Step>(announced.size(), Step::downloading));
    EXPECT_TRUE(announced.last().bytes) << "the hover's bytes are there once known";
    // The time left is estimated once a percent: the same text for every report inside one.
    const QString shown = *monitor.status(clock.now());
    EXPECT_TRUE(shown.endsWith(u" · under a minute left"_s)) << shown.toStdString();

    // The whole file, at once; then its check, after the last state of the download held back.
    monitor.report(1.0, clock.now());
    EXPECT_EQ(announced.last().status, u"100%"_s);
    const qsizetype whole = announced.size();
    monitor.reportBytes(total, total);
    EXPECT_EQ(announced.size(), whole) << "only the bytes changed";
    monitor.reportChecking(total);
    EXPECT_EQ(steps(whole), QList<Step> { Step::checking });
    EXPECT_EQ(announced.last().status, u"Checking the download…"_s);

    // The next file: a share inside the quarter second is held back, then seen before its check.
    clock.advance(1s);
    // After a second 0.5 is due and announced; 0.6 comes at the same instant and is held. Starting
    // the check sends it first, so the view does not jump from 50% to the check.
    monitor.report(0.5, clock.now());
    monitor.report(0.6, clock.now());
    const qsizetype next = announced.size();
    monitor.reportChecking(total / 2);
    ASSERT_EQ(steps(next), (QList<Step> { Step::downloading, Step::checking }));
    EXPECT_TRUE(announced.at(next).status.startsWith(u"60% · "_s)) << announced.at(next).status.toStdString();

    // The conversion's own share, paced the same, its 100% at once; then the end.
    const qsizetype converting = announced.size();
    // The clock moves 10 times by 100 ms, a full second, so the bound is 1000 / 250 + 2 = 6. The
    // share stops at 0.999, which leaves the 100% to the call after the loop.
    for (int at = 0; at < 1000; ++at) {
        if (at % 100 == 0)
            clock.advance(100ms);
        monitor.reportConverting(at / 1000.0);
    }
    EXPECT_LE(announced.size() - converting, 1000 / 250 + 2);
    monitor.reportConverting(1.0);
    EXPECT_EQ(announced.last().status, u"Converting the model… 100%"_s);
    EXPECT_FALSE(announced.last().bytes);
    monitor.setFraction(std::nullopt);
    EXPECT_EQ(announced.last().step, Step::idle);
    EXPECT_EQ(announced.last().status, QString());
    const qsizetype ended = announced.size();
    monitor.reportBytes(total, total);
    monitor.setFraction(std::nullopt);
    EXPECT_EQ(announced.size(), ended) << "nothing runs: nothing to show";
}

TEST(TranscriptDeduplicator, tokensAreLowerCasedWordsWithoutApostrophes)
{
    // Straight and curly apostrophes are dropped inside a word, so o'clock stays one token, while
    // dashes and other marks separate. Digits count as words, and Ё is lowered to ё, not turned
    // into е.
    EXPECT_EQ(TranscriptDeduplicator::tokens(u"Don’t STOP — it's 2 o'clock, Ёлка!"_s),
        (QStringList { u"dont"_s, u"stop"_s, u"its"_s, u"2"_s, u"oclock"_s, u"ёлка"_s }));
    EXPECT_TRUE(TranscriptDeduplicator::tokens(u" ... "_s).isEmpty());
}

TEST(SpeechQualityMonitor, keepsTheLatestFortyVerdicts)
{
    SpeechQualityMonitor &monitor = SpeechQualityMonitor::shared();
    // The monitor is shared by the whole process, so verdicts left by other code would fill the
    // window and shift its first entry.
    monitor.clear();
    // 45 verdicts into 40 places push out the indices 0 to 4. Index 5 is a multiple of 5 and so
    // false, while its neighbours 4 and 6 are true; a window off by one would fail the check on
    // its first entry.
    for (int index = 0; index < 45; ++index)
        monitor.record(index % 5 != 0);
    const QList<bool> window = monitor.window();
    ASSERT_EQ(window.size(), 40);
    EXPECT_FALSE(window.first()); // the sixth verdict, index 5
    monitor.clear();
    EXPECT_TRUE(monitor.window().isEmpty());
}

} // namespace VELMORA_UNITY_ID
