#pragma once

#include "Views/ThemedWidgets.h"

#include <QWidget>

namespace velmora {

class AnswerFacade;
class StyledButton;

// The strip above the answer area for the store's current assistant failure: a warning symbol,
// the failure's message verbatim, "Try again" when the failure can be retried, and "Dismiss". It
// hides itself while the store holds no failure, so the feed can keep it in place.
class AssistantFailureStrip final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AssistantFailureStrip)

public:
    explicit AssistantFailureStrip(AnswerFacade &answers, QWidget *parent = nullptr);
    ~AssistantFailureStrip() override;

    QString message() const;

private:
    void follow();

    AnswerFacade &m_answers;
    ThemedLabel *m_message;
    StyledButton *m_retry;
    Notifiers m_notifiers;
};

} // namespace velmora
