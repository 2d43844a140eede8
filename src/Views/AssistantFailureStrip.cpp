/*
 * Shows the store's current answer failure as a card with a warning symbol, the message and two
 * buttons. The buttons connect straight to the store, so a press changes nothing here by itself;
 * the strip alters only when one of the two properties it watches changes and follow() reads both
 * again. The strip keeps no copy of the failure beyond the text in its label.
 */
#include "Views/AssistantFailureStrip.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "Presentation/AnswerControlsText.h"
#include "Presentation/AnswerFacade.h"
#include "Views/NoticeCard.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr double failureOutlineOpacity = 0.35;
constexpr int failureSymbolSide = 11;

} // namespace

AssistantFailureStrip::AssistantFailureStrip(AnswerFacade &answers, QWidget *parent)
    : QWidget(parent)
    , m_answers(answers)
{
    setObjectName(u"answer.failure"_s);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *card = new NoticeCard(Theme::dangerSoft, Theme::danger, failureOutlineOpacity, Radius::s, this);
    outer->addWidget(card);

    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(Space::s, Space::s, Space::s, Space::s);
    row->setSpacing(Space::s);
    auto *symbol = new SymbolView(u"exclamationmark.triangle.fill"_s, failureSymbolSide, Theme::danger, card);
    // One point lower, beside the first line of the message however many lines it wraps onto.
    auto *symbolColumn = new QVBoxLayout;
    symbolColumn->setContentsMargins(0, 1, 0, 0);
    symbolColumn->addWidget(symbol);
    symbolColumn->addStretch();
    row->addLayout(symbolColumn);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(Space::xs);
    m_message = new ThemedLabel({}, Typo::callout, Theme::ink, card);
    m_message->setObjectName(u"answer.failure.message"_s);
    m_message->setWordWrap(true);
    texts->addWidget(m_message);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(Space::m);
    m_retry
        = new StyledButton(QuietButtonStyle { true }, FailureStripText::retryTitle(), u"answer.failure.retry"_s, card);
    auto *dismiss = new StyledButton(
        QuietButtonStyle { false }, FailureStripText::dismissTitle(), u"answer.failure.dismiss"_s, card);
    buttons->addWidget(m_retry);
    buttons->addWidget(dismiss);
    buttons->addStretch();
    texts->addLayout(buttons);
    // The stretch gives the text column all the width the symbol leaves, which is the width the
    // message wraps to.
    row->addLayout(texts, 1);

    // The store clears the failure when it runs the request again; a refused retry changes nothing.
    connect(m_retry, &QAbstractButton::clicked, &m_answers, &AnswerFacade::retryAnswerFailure);
    connect(dismiss, &QAbstractButton::clicked, &m_answers, &AnswerFacade::dismissAnswerFailure);
    // Either property refreshes the whole strip, so message and retry button are read together.
    // Notifiers tell of later changes only, hence the direct follow() after them for a failure
    // already present.
    m_notifiers << m_answers.bindableAnswerFailureMessage().addNotifier([this] { follow(); })
                << m_answers.bindableCanRetryAnswerFailure().addNotifier([this] { follow(); });
    follow();
}

AssistantFailureStrip::~AssistantFailureStrip() = default;

// Reads the label, so it returns what follow() last put there.
QString AssistantFailureStrip::message() const
{
    return m_message->text();
}

// An empty message means there is no failure and hides the strip. Visibility is set last, so the
// strip appears with its text and retry button already up to date.
void AssistantFailureStrip::follow()
{
    const QString message = m_answers.answerFailureMessage();
    m_message->setText(message);
    setAccessibleName(FailureStripText::accessibleName(message));
    m_retry->setVisible(m_answers.canRetryAnswerFailure());
    setVisible(!message.isEmpty());
}

} // namespace velmora

#include "moc_AssistantFailureStrip.cpp"
