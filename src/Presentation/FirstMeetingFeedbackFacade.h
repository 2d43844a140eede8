#pragma once

#include <QObject>
#include <QProperty>
#include <QString>

namespace velmora {

class AppState;

// The first-meeting question while its sheet is up: the rating chosen so far, and the answer
// sent to the store. Made with each sheet, so a sheet opens with nothing chosen.
class FirstMeetingFeedbackFacade final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Choice choice READ choice NOTIFY choiceChanged BINDABLE bindableChoice)

public:
    enum class Choice { none, worked, didNotWork };
    Q_ENUM(Choice)

    explicit FirstMeetingFeedbackFacade(AppState &store, QObject *parent = nullptr);
    ~FirstMeetingFeedbackFacade() override;

    Choice choice() const { return m_choice.value(); }
    QBindable<Choice> bindableChoice() const { return &m_choice; }
    // Send needs a rating; the note and e-mail are optional.
    bool canSend() const { return choice() != Choice::none; }

    // The window's content appeared: an answer not yet delivered gets another attempt.
    static void retryUndelivered(AppState &store);

public Q_SLOTS:
    // A rating once chosen can be changed but not cleared.
    void choose(Choice choice);
    // Stores the chosen rating with the note and e-mail as typed and starts its upload; false,
    // storing nothing, while no rating is chosen.
    bool send(const QString &note, const QString &email);

Q_SIGNALS:
    void choiceChanged();

private:
    AppState &m_store;
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        FirstMeetingFeedbackFacade, Choice, m_choice, Choice::none, &FirstMeetingFeedbackFacade::choiceChanged)
};

} // namespace velmora
