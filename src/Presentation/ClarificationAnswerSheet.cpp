/*
 * Holds the answers in a hash by question id and edits them by copy: `toggle` and `setOther` fetch
 * the held answer or a blank one through `answerFor`, change one part and store the whole again.
 * Lookups add no entries, so the sheet stops being empty only by seeding or editing. `submission`
 * and `anyAnswered` both rely on the answer's own `isEmpty` to tell a blank entry from a real one.
 */
#include "Presentation/ClarificationAnswerSheet.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

void ClarificationAnswerSheet::seed(const QList<ClarifyingQuestion> &questions)
{
    // One held answer is enough to skip seeding for the whole set; a question left without an
    // entry gets one at its first edit.
    if (!m_answers.isEmpty())
        return;
    for (const ClarifyingQuestion &question : questions)
        m_answers.insert(question.id, ClarificationAnswer { .questionID = question.id, .selected = {}, .other = {} });
}

ClarificationAnswer ClarificationAnswerSheet::answerFor(const QUuid &questionID) const
{
    return m_answers.value(questionID, ClarificationAnswer { .questionID = questionID, .selected = {}, .other = {} });
}

void ClarificationAnswerSheet::toggle(const ClarifyingQuestion &question, const QUuid &optionID)
{
    ClarificationAnswer answer = answerFor(question.id);
    // Read before the single-choice branch clears the picks, or a second click on the chosen
    // option would select it again instead of clearing it.
    const bool wasSelected = answer.selected.contains(optionID);
    if (question.multiSelect) {
        if (wasSelected)
            answer.selected.remove(optionID);
        else
            answer.selected.insert(optionID);
    } else {
        answer.selected.clear();
        if (!wasSelected)
            answer.selected.insert(optionID);
    }
    // An answer whose last pick was removed stays in the hash as a blank entry, which `submission`
    // leaves out.
    m_answers.insert(question.id, answer);
}

bool ClarificationAnswerSheet::isSelected(const QUuid &questionID, const QUuid &optionID) const
{
    const auto found = m_answers.constFind(questionID);
    return found != m_answers.cend() && found->selected.contains(optionID);
}

QString ClarificationAnswerSheet::other(const QUuid &questionID) const
{
    return m_answers.value(questionID).other;
}

void ClarificationAnswerSheet::setOther(const QUuid &questionID, const QString &text)
{
    ClarificationAnswer answer = answerFor(questionID);
    answer.other = text;
    m_answers.insert(questionID, answer);
}

bool ClarificationAnswerSheet::anyAnswered() const
{
    return std::any_of(
        m_answers.cbegin(), m_answers.cend(), [](const ClarificationAnswer &answer) { return !answer.isEmpty(); });
}

QList<ClarificationAnswer> ClarificationAnswerSheet::submission(const QList<ClarifyingQuestion> &questions) const
{
    QList<ClarificationAnswer> kept;
    // Walks the questions and not the hash, whose order is unspecified; answers to questions
    // outside this list are not sent.
    for (const ClarifyingQuestion &question : questions) {
        const auto found = m_answers.constFind(question.id);
        if (found != m_answers.cend() && !found->isEmpty())
            kept << *found;
    }
    return kept;
}

QString clarificationIndicatorSymbol(bool multiSelect, bool selected)
{
    if (multiSelect)
        return selected ? u"checkmark.square.fill"_s : u"square"_s;
    return selected ? u"largecircle.fill.circle"_s : u"circle"_s;
}

} // namespace velmora
