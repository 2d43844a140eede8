/*
 * Holds the rating chosen in the sheet and hands the finished answer to the store's usage funnel.
 * A rating must be chosen before send() passes anything on.
 */
#include "Presentation/FirstMeetingFeedbackFacade.h"

#include "AppState/AppState.h"
#include "AppState/UsageFunnel/UsageFunnel.h"

namespace velmora {

FirstMeetingFeedbackFacade::FirstMeetingFeedbackFacade(AppState &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
{ }

FirstMeetingFeedbackFacade::~FirstMeetingFeedbackFacade() = default;

void FirstMeetingFeedbackFacade::retryUndelivered(AppState &store)
{
    // Needs no facade of its own, so it can run while no sheet is up.
    store.usageFunnel().flushFirstMeetingFeedback();
}

void FirstMeetingFeedbackFacade::choose(Choice choice)
{
    if (choice != Choice::none)
        m_choice = choice;
}

bool FirstMeetingFeedbackFacade::send(const QString &note, const QString &email)
{
    if (!canSend())
        return false;
    // canSend() has ruled out none, so anything but worked means didNotWork here; a further choice
    // added to the enum would also be sent as bad.
    m_store.usageFunnel().answerFirstMeetingFeedback(
        choice() == Choice::worked ? FirstMeetingPrompt::Rating::good : FirstMeetingPrompt::Rating::bad, note, email);
    return true;
}

} // namespace velmora

#include "moc_FirstMeetingFeedbackFacade.cpp"
