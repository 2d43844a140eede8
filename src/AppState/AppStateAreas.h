/*
 * Forward declarations let a header hold a pointer or reference to an area, or declare a function
 * that takes or returns a context, without including the full definition. That is as far as an
 * incomplete type goes: code that builds a context, calls an area or destroys one it owns needs
 * the area's own header, as the source files of the store include.
 */
#pragma once

// The names of the store's areas and of the contexts the store hands them, for the headers that
// hold or build an area without its definition.

namespace velmora::appstate {

// Keep class or struct the same as in the definition. The language accepts a mismatch, but
// compilers may warn, and MSVC makes the keyword part of mangled names.
struct AccountModelAccess;
class AccountScope;
struct AccountScopeContext;
class AnswerActions;
struct AnswerActionsContext;
class AnswerExport;
struct AnswerExportContext;
class AnswerRefinement;
struct AnswerRefinementContext;
class AnswerRun;
struct AnswerRunContext;
class AssistantSettings;
struct AssistantSettingsContext;
class CallContext;
struct CallContextContext;
class CallDetection;
struct CallDetectionContext;
class CardRoad;
struct CardRoadContext;
class ChunkRoad;
struct ChunkRoadContext;
class CloudStream;
struct CloudStreamContext;
class Composer;
struct ComposerContext;
class ContextImport;
struct ContextImportContext;
class Conversation;
struct ConversationContext;
class DecisionLedger;
struct DecisionLedgerContext;
class EngineSelection;
struct EngineSelectionContext;
class FactCheck;
struct FactCheckContext;
class EventPrep;
class Focus;
struct FocusContext;
class FinalPass;
struct FinalPassContext;
class GoogleWorkspace;
struct GoogleWorkspaceContext;
class Grounding;
struct GroundingContext;
class HistoryImport;
class HistorySuggestions;
struct HistoryImportContext;
class SupportExport;
class LiveAnswer;
struct LiveAnswerContext;
class LivePolish;
struct LivePolishContext;
class LiveWatches;
struct LiveWatchesContext;
class MeetingSync;
struct MeetingSyncContext;
class ModelAccess;
struct ModelAccessContext;
class Navigation;
class PromptRuns;
struct PromptRunsContext;
class RecordingSession;
struct RecordingSessionContext;
class RecordingStart;
struct RecordingStartContext;
class Research;
struct ResearchContext;
class RetainedAudio;
class SavedCalls;
struct SavedCallsContext;
class StructuredButtons;
struct StructuredButtonsContext;
class TranscriptEnhancement;
struct TranscriptEnhancementContext;
class TranscriptionRoute;
class UsageFunnel;
class Workspace;
struct WorkspaceContext;

} // namespace velmora::appstate
