/*
 * Asks the model, in one gateway call, whether a typed request needs clarifying, and later writes
 * the user's answers back into that request. assess joins the two prompt texts, awaits the
 * complete reply and hands it to the question decoder. An empty result can mean that nothing needs
 * asking or that the call failed, and the caller proceeds the same way in both cases. fold is a
 * separate, synchronous step that matches answers to questions by id and needs no model.
 */
#include "ClarificationService.h"

#include "Models/AI/ClarificationPlanner.h"
#include "Platform/Text/UnicodeText.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace velmora::ClarificationService {

const QString &systemPrompt()
{
    // Built on the first call and kept for the life of the process, which is why a reference can
    // be returned. The .arg calls bind to the last literal only and fill %1, %2 and %3 in turn, so
    // their order must stay questions, fewest options, most options.
    static const QString text = QStringList {
        u"You decide whether a request to a meeting co-pilot is ambiguous enough that answering it now would waste "
        u"the answer."_s,
        u"Ask ONLY when two readings of the request would produce materially different work, and picking wrong means "
        u"the whole answer is useless. Everything else — tone, length, formatting, a detail you could state an "
        u"assumption about, anything you could simply do both of — is NOT worth asking. When you are unsure whether "
        u"to ask, do not ask. Silence is the correct default and the common case."_s,
        u"A weak question is not free: it delays the answer and teaches the user to dismiss the card unread, which "
        u"costs them the one question that mattered."_s,
        u"When you do ask, ground the options in the material you were given. Offer the REAL documents, tickets, "
        u"deals, people or projects that appear in the background below — never invented placeholders, never "
        u"\"Option A / Option B\". If you cannot fill the options with concrete things from the material, that is "
        u"itself a sign the question is too vague to be worth asking."_s,
        u"Return STRICT minified JSON, no prose, no code fences.\n"
        u"Nothing to ask:  {\"needed\":false}\n"
        u"Otherwise:       {\"needed\":true,\"questions\":[{\"header\":\"<=14 chars\",\"question\":\"...?\","
        u"\"multiSelect\":false,\"options\":[{\"label\":\"short\",\"detail\":\"what choosing this changes\"}]}]}"_s,
        u"At most %1 questions, %2-%3 options each. Do not add an \"other\" option — the interface always provides one."_s
            .arg(ClarificationPlanner::maxQuestions)
            .arg(ClarificationPlanner::minOptions)
            .arg(ClarificationPlanner::maxOptions),
    }.join(u"\n\n"_s);
    return text;
}

QString assessmentUser(const QString &trimmedPrompt, const QString &goal, const QString &transcript,
    const QString &grounding, const std::optional<QString> &skillGuidance)
{
    // The request and the goal go in whole; the other inputs are cut to the header's limits. Each
    // optional block is skipped when empty, so no heading stands above nothing.
    QStringList blocks { u"Request: "_s + trimmedPrompt };
    if (!goal.isEmpty())
        blocks.append(u"The user's stated goal for this call:\n"_s + goal);
    if (skillGuidance && !skillGuidance->isEmpty())
        blocks.append(u"Domain methodology for this kind of request — use it to know which decisions this work "
                      u"actually turns on:\n"_s
            + text::prefixCharacters(*skillGuidance, guidanceCharacters));
    if (!grounding.isEmpty())
        blocks.append(u"Live background from connected apps — the concrete things you may offer as options:\n"_s
            + text::prefixCharacters(grounding, groundingCharacters));
    // The end of the transcript is kept, unlike the guidance and grounding, which keep their
    // start: of 4,000 characters the last 1,500 are sent.
    if (!transcript.isEmpty())
        blocks.append(u"Recent conversation:\n"_s + text::suffixCharacters(transcript, transcriptCharacters));
    return blocks.join(u"\n\n"_s);
}

// The parameters are taken by value so that the coroutine owns them while it is suspended in the
// model call.
QCoro::Task<QList<ClarifyingQuestion>> assess(TaskContext context, QString prompt, QString goal, QString transcript,
    QString grounding, std::optional<QString> skillGuidance, LLMModel model, std::shared_ptr<LLMGateway> gateway)
{
    const QString trimmed = text::trimmed(prompt);
    if (trimmed.isEmpty())
        co_return {};
    const QString user = assessmentUser(trimmed, goal, transcript, grounding, skillGuidance);
    QString reply;
    try {
        // The streaming callback does nothing because the JSON is read only once the reply is
        // complete.
        reply = co_await gateway->streamChat(context, systemPrompt(), user, ImageList(), std::move(model),
            std::optional<int>(assessmentOutputTokens), [](const QString &) {});
    } catch (...) {
        // Any failure, cancellation included, means the request runs without questions.
        co_return {};
    }
    co_return ClarifyingQuestion::decode(reply);
}

QString fold(
    const QString &prompt, const QList<ClarifyingQuestion> &questions, const QList<ClarificationAnswer> &answers)
{
    QStringList lines;
    // Walking the questions rather than the answers keeps the lines in the order asked. Should two
    // answers carry the same question id, the first one counts.
    for (const ClarifyingQuestion &question : questions) {
        const auto answer = std::find_if(answers.cbegin(), answers.cend(),
            [&question](const ClarificationAnswer &candidate) { return candidate.questionID == question.id; });
        if (answer == answers.cend() || answer->isEmpty())
            continue;
        QStringList chosen;
        // Labels follow the order of the options, not of the selection, and a selected id that
        // matches no option is dropped.
        for (const ClarifyingQuestion::Option &option : question.options) {
            if (answer->selected.contains(option.id))
                chosen.append(option.label);
        }
        const QString other = text::trimmed(answer->other);
        if (!other.isEmpty())
            chosen.append(other);
        // Selecting "Budget" and typing "timeline" for "Which topic?" gives "- Which topic?
        // Budget; timeline". An answer with only unknown ids or blank text adds no line.
        if (!chosen.isEmpty())
            lines.append(u"- "_s + question.question + u' ' + chosen.join(u"; "_s));
    }
    if (lines.isEmpty())
        return prompt;
    return prompt + u"\n\nClarifications the user provided — treat these as settled, do not ask again:\n"_s
        + lines.join(u'\n');
}

} // namespace velmora::ClarificationService
