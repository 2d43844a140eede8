#pragma once

#include <QObject>

namespace velmora {

class AccountFacade;
class AgendaFacade;
class GeneralSettingsFacade;
class HomeFacade;
class LiveSummaryFacade;
class ModelDownloadStatusFacade;
class HistoryFacade;
class TranscriptionSettingsFacade;
class ParakeetModelFacade;
class SentenceEmbeddingFacade;
class AISettingsFacade;
class ConnectedAppsSettingsFacade;
class AccountPrivacySettingsFacade;
class ProviderKeysFacade;
class AnswerFacade;
class AnswerFeedFacade;
class AppState;
class AppsFacade;
class CommandsFacade;
class ComposerFacade;
class ContextFacade;
class CopilotBlockFacade;
class ContextScreenFacade;
class DecisionsFacade;
class EngineFacade;
class ExportFacade;
class FocusFacade;
class NavigationFacade;
class NoticesFacade;
class PastCallsFacade;
class PostCallFacade;
class PrepFacade;
class PromptDockFacade;
class RecordingFacade;
class RedactionFacade;
class SetupFacade;
class SignalCardsFacade;
class TranscriptFacade;
class CopilotChipsFacade;

// Every facade over one store, made once by the application and handed to each window: views
// take this and never the store.
class Presentation final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Presentation)

public:
    explicit Presentation(AppState &store, QObject *parent = nullptr);
    ~Presentation() override;

    RecordingFacade &recording() const { return *m_recording; }
    TranscriptFacade &transcript() const { return *m_transcript; }
    EngineFacade &engine() const { return *m_engine; }
    PostCallFacade &postCall() const { return *m_postCall; }
    AnswerFacade &answer() const { return *m_answer; }
    AnswerFeedFacade &answerFeed() const { return *m_answerFeed; }
    SignalCardsFacade &signalCards() const { return *m_signalCards; }
    ComposerFacade &composer() const { return *m_composer; }
    ExportFacade &exports() const { return *m_exports; }
    DecisionsFacade &decisions() const { return *m_decisions; }
    ContextFacade &context() const { return *m_context; }
    ContextScreenFacade &contextScreen() const { return *m_contextScreen; }
    AccountFacade &account() const { return *m_account; }
    NoticesFacade &notices() const { return *m_notices; }
    NavigationFacade &navigation() const { return *m_navigation; }
    CommandsFacade &commands() const { return *m_commands; }
    PromptDockFacade &promptDock() const { return *m_promptDock; }
    PrepFacade &prep() const { return *m_prep; }
    PastCallsFacade &pastCalls() const { return *m_pastCalls; }
    // The home screen's focus section.
    FocusFacade &focus() const { return *m_focus; }
    AppsFacade &apps() const { return *m_apps; }
    HistoryFacade &history() const { return *m_history; }
    // The settings window's pages, and the provider keys two of them hold.
    GeneralSettingsFacade &generalSettings() const { return *m_generalSettings; }
    TranscriptionSettingsFacade &transcriptionSettings() const { return *m_transcriptionSettings; }
    ParakeetModelFacade &parakeetModel() const { return *m_parakeetModel; }
    // The English sentence-embedding model's download (process-wide, like the model).
    SentenceEmbeddingFacade &sentenceEmbedding() const { return *m_sentenceEmbedding; }
    AISettingsFacade &aiSettings() const { return *m_aiSettings; }
    ConnectedAppsSettingsFacade &connectedAppsSettings() const { return *m_connectedAppsSettings; }
    AccountPrivacySettingsFacade &accountPrivacySettings() const { return *m_accountPrivacySettings; }
    ProviderKeysFacade &providerKeys() const { return *m_providerKeys; }
    // The home screen between calls.
    HomeFacade &home() const { return *m_home; }
    // The meeting column's live summary: its one service and that service's lifecycle.
    LiveSummaryFacade &liveSummary() const { return *m_liveSummary; }
    // The call's agenda checklist on the notes tab.
    AgendaFacade &agenda() const { return *m_agenda; }
    // The copilot block's framing of the call: proposed goal, recording type, chips and notes.
    CopilotBlockFacade &copilotBlock() const { return *m_copilotBlock; }
    // The copilot block's skill-pack, own-role and counterpart chips.
    CopilotChipsFacade &copilotChips() const { return *m_copilotChips; }
    // Over the process-wide redaction log, which every store's requests share.
    RedactionFacade &redactions() const { return *m_redactions; }
    // The Granite English models' download as the user sees it (process-wide, like the models).
    ModelDownloadStatusFacade &graniteModelDownload() const { return *m_graniteModelDownload; }
    // The Parakeet model's, which its settings row also shows.
    ModelDownloadStatusFacade &parakeetModelDownload() const { return *m_parakeetModelDownload; }
    AppState &store() const { return m_store; }
    // The recording setup panel's; made on first use, since it owns a capture check.
    SetupFacade &setup() const;

private:
    RecordingFacade *m_recording;
    TranscriptFacade *m_transcript;
    EngineFacade *m_engine;
    PostCallFacade *m_postCall;
    AnswerFacade *m_answer;
    AnswerFeedFacade *m_answerFeed;
    SignalCardsFacade *m_signalCards;
    ComposerFacade *m_composer;
    ExportFacade *m_exports;
    DecisionsFacade *m_decisions;
    ContextFacade *m_context;
    ContextScreenFacade *m_contextScreen;
    AccountFacade *m_account;
    NoticesFacade *m_notices;
    NavigationFacade *m_navigation;
    CommandsFacade *m_commands;
    PromptDockFacade *m_promptDock;
    PrepFacade *m_prep;
    PastCallsFacade *m_pastCalls;
    FocusFacade *m_focus;
    AppsFacade *m_apps;
    HistoryFacade *m_history;
    RedactionFacade *m_redactions;
    GeneralSettingsFacade *m_generalSettings;
    TranscriptionSettingsFacade *m_transcriptionSettings;
    ParakeetModelFacade *m_parakeetModel;
    SentenceEmbeddingFacade *m_sentenceEmbedding;
    AISettingsFacade *m_aiSettings;
    ConnectedAppsSettingsFacade *m_connectedAppsSettings;
    AccountPrivacySettingsFacade *m_accountPrivacySettings;
    ProviderKeysFacade *m_providerKeys;
    HomeFacade *m_home;
    LiveSummaryFacade *m_liveSummary;
    AgendaFacade *m_agenda;
    CopilotBlockFacade *m_copilotBlock;
    CopilotChipsFacade *m_copilotChips;
    ModelDownloadStatusFacade *m_graniteModelDownload;
    ModelDownloadStatusFacade *m_parakeetModelDownload;
    AppState &m_store;
    mutable SetupFacade *m_setup = nullptr;
};

} // namespace velmora
