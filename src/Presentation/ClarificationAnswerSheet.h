#pragma once

#include "Models/ClarifyingQuestion.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

namespace velmora {

// What the user has picked and typed so far for a set of clarifying questions, kept by question
// id, and the answers that "Continue" sends from it. Question ids are unique within one pending
// clarification, which the map relies on.
class ClarificationAnswerSheet final
{
public:
    // One empty answer per question, only while nothing is held: a card shown again keeps what
    // the user entered.
    void seed(const QList<ClarifyingQuestion> &questions);
    bool isEmpty() const { return m_answers.isEmpty(); }

    // Multiple choice flips the option alone; single choice makes it the only pick, or clears the
    // pick when it was the chosen one. The free text stays.
    void toggle(const ClarifyingQuestion &question, const QUuid &optionID);
    bool isSelected(const QUuid &questionID, const QUuid &optionID) const;

    // The free text as typed ("" when none); writing keeps it untrimmed and leaves the picks.
    QString other(const QUuid &questionID) const;
    void setOther(const QUuid &questionID, const QString &text);

    // Whether any question has a pick or free text that is not blank.
    bool anyAnswered() const;

    // The answered questions' answers in question order, as held (free text untrimmed); may be
    // empty.
    QList<ClarificationAnswer> submission(const QList<ClarifyingQuestion> &questions) const;

private:
    ClarificationAnswer answerFor(const QUuid &questionID) const;

    QHash<QUuid, ClarificationAnswer> m_answers;
};

// The indicator of an option row: a check box for multiple choice, a radio for single choice.
QString clarificationIndicatorSymbol(bool multiSelect, bool selected);

} // namespace velmora
