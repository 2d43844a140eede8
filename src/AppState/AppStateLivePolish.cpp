// The two follow-ups of every admitted line: what the live polish reaches of the store (the queue
// itself is the LivePolish area's), and the pinned-language watch.

#include "AppState.h"

#include "AppState/LivePolish/LivePolish.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"

#include "Config/Config.h"
#include "Config/ConfigKeys.h"
#include "Config/Log.h"
#include "Transcription/PinnedLanguageMonitor.h"

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

QString detectedLanguageName(PinnedLanguageMonitor::Script script)
{
    switch (script.value) {
    case PinnedLanguageMonitor::Script::latin:
        return u"a Latin-script language"_s;
    case PinnedLanguageMonitor::Script::cyrillic:
        return u"Russian"_s;
    case PinnedLanguageMonitor::Script::devanagari:
        return u"Hindi"_s;
    case PinnedLanguageMonitor::Script::japanese:
        return u"Japanese"_s;
    }
    return script.rawValue();
}

QString languageName(const QString &code)
{
    for (const Config::TranscriptionLanguageOption &option : Config::transcriptionLanguageOptions())
        if (option.code == code)
            return option.label;
    return code;
}

} // namespace

appstate::LivePolishContext AppState::livePolishContext()
{
    return appstate::LivePolishContext {
        .polisher = m_dependencies.transcriptPolisher,
        .clock = storeClockRef(),
        .sleeper = storeSleeperRef(),
        .accepting =
            [this] {
                return Config::transcriptPolishEnabled(userDefaults())
                    && m_recording->status().value().kind == appstate::RecordingStatus::recording;
            },
        .currentOwner = [this]() -> std::optional<appstate::LivePolishOwner> {
            const QString ownerID = currentHistoryOwnerID();
            std::optional<appstate::AccountOperationContext> account = captureAccountOperationContext(false);
            if (!currentSessionOwnerAccountID || *currentSessionOwnerAccountID != ownerID || !account)
                return std::nullopt;
            return appstate::LivePolishOwner { currentSessionID, ownerID, std::move(*account) };
        },
        .stillOwns =
            [this](const appstate::LivePolishOwner &owner) {
                return currentSessionID == owner.sessionID && currentSessionOwnerAccountID
                    && *currentSessionOwnerAccountID == owner.ownerID && owner.ownerID == currentHistoryOwnerID()
                    && accountOperationContextIsCurrent(owner.account, true);
            },
        .transcriptLineIDs =
            [this] {
                QSet<QUuid> ids;
                for (const TranscriptEntry &line : transcript.value())
                    ids.insert(line.id());
                return ids;
            },
    };
}

void AppState::observePinnedLanguage(const TranscriptEntry &entry)
{
    if (!pinnedLanguageMonitor || pinnedLanguageNoticeRaised)
        return;
    *pinnedLanguageMonitor = pinnedLanguageMonitor->observing(entry.text());
    const PinnedLanguageMonitor &monitor = *pinnedLanguageMonitor;
    if (!monitor.pinnedScript || !monitor.latched
        || monitor.latched->kind != PinnedLanguageMonitor::Verdict::Kind::mismatch || !monitor.latched->detectedScript)
        return;
    pinnedLanguageNoticeRaised = true;
    const PinnedLanguageMonitor::Script detected = *monitor.latched->detectedScript;
    qCCritical(Log::transcribe, "event=pinned_language_mismatch pinned=%s detected_script=%s",
        qUtf8Printable(monitor.pinnedLanguage), qUtf8Printable(detected.rawValue()));
    m_route->setTranscriptionPerformanceNotice(TranscriptionPerformanceNotice { u"Speech in "_s
            + detectedLanguageName(detected) + u" detected — the transcript "_s + u"is pinned to "_s
            + languageName(monitor.pinnedLanguage) + u". Switch to Auto?"_s,
        TranscriptionPerformanceNotice::Action::makeUseAutomaticTranscriptionLanguage() });
}

void AppState::useAutomaticTranscriptionLanguage()
{
    userDefaults().setString(Config::Keys::transcriptionLanguage, u"multi"_s);
    qCInfo(Log::transcribe, "event=transcription_language_unpinned reason=mismatch_notice");
    m_route->setTranscriptionPerformanceNotice(std::nullopt);
}

} // namespace velmora
