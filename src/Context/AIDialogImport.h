#pragma once

#include "Models/ImportedContextFile.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace velmora::AIDialogImport {

// Where a conversation came from.
struct Source
{
    enum Value {
        chatGPT,
        claude,
        pasted,
    };
    Value value;
    constexpr Source(Value v)
        : value(v)
    { }

    QString rawValue() const;
    static std::optional<Source> fromRawValue(const QString &raw);
    // "ChatGPT", "Claude", "AI chat": in rendered text and context-file names.
    QString label() const;
    friend bool operator==(Source, Source) = default;
};

enum class Speaker {
    person,
    assistant,
};

struct Turn
{
    Speaker speaker;
    QString text;

    bool operator==(const Turn &) const = default;
};

// One conversation with an AI assistant.
struct Conversation
{
    QString id;
    QString title; // may be empty: "Untitled conversation" wherever it is shown
    Source source = Source::chatGPT;
    std::optional<QDateTime> updated;
    QList<Turn> turns;

    // User-perceived characters over every turn's text.
    qsizetype characterCount() const;
    bool operator==(const Conversation &) const = default;
};

// The conversation as prompt context: a header, then one line per turn. When the turns do not fit
// in `cap` characters (after the header), turns are kept alternately from both ends and a notice
// stands for the ones left out of the middle.
QString renderedText(const Conversation &conversation, qsizetype cap);
// A fresh local context file named "<label> · <title>" holding renderedText(conversation, cap).
ImportedContextFile contextFile(const Conversation &conversation, qsizetype cap);

} // namespace velmora::AIDialogImport
