#pragma once

#include "Models/AI/ReplySchema.h"
#include "Models/QuickPrompt.h"

#include <QList>
#include <QString>

#include <optional>

namespace velmora {

// The fast model's follow-up chips after an answer: the request texts and a tolerant reader of
// the reply (a bare JSON array of {icon, title, prompt}).
namespace FollowUpService {

inline constexpr int followUpCount = 3;

// One element of the reply; other keys are ignored.
struct Suggestion
{
    std::optional<QString> icon;
    QString title;
    QString prompt;

    static Suggestion fromJson(const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});
};

const QString &systemPrompt();
const QString &oneLanguageSentence();
// Names the answer's language (twice, the second time with its code) around the language rule;
// the rule alone when no language is found or it has no English name.
QString languageLine(const QString &answer);
QString userMessage(const QString &request, const QString &material, const QString &output);

// The schema of the reply, as parse() reads it.
const ReplySchema &replySchema();

// Zero to three chips; every problem with the reply gives none.
QList<QuickPrompt> parse(const QString &reply);

} // namespace FollowUpService

} // namespace velmora
