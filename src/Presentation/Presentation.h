#pragma once

#include <QObject>

namespace velmora {

class AccountFacade;
class AppState;
class AssistantFacade;
class CommandsFacade;
class ContextFacade;
class EngineFacade;
class NavigationFacade;
class NoticesFacade;
class PostCallFacade;
class RecordingFacade;
class TranscriptFacade;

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
    AssistantFacade &assistant() const { return *m_assistant; }
    ContextFacade &context() const { return *m_context; }
    AccountFacade &account() const { return *m_account; }
    NoticesFacade &notices() const { return *m_notices; }
    NavigationFacade &navigation() const { return *m_navigation; }
    CommandsFacade &commands() const { return *m_commands; }

private:
    RecordingFacade *m_recording;
    TranscriptFacade *m_transcript;
    EngineFacade *m_engine;
    PostCallFacade *m_postCall;
    AssistantFacade *m_assistant;
    ContextFacade *m_context;
    AccountFacade *m_account;
    NoticesFacade *m_notices;
    NavigationFacade *m_navigation;
    CommandsFacade *m_commands;
};

} // namespace velmora
