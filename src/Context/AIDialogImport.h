#pragma once

#include "Models/ImportedContextFile.h"
#include "Platform/Async/TaskContext.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringView>

#include <qcoro/qcorotask.h>

#include <array>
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

// What a scan found: conversations in display order (dated newest first, then undated by title),
// and how many conversation objects of a JSON export carried no message text at all.
struct ExportScan
{
    QList<Conversation> conversations;
    qsizetype textlessCount = 0;
};

// Line prefixes that open a turn of a pasted transcript, lower case, tried in this order (the
// person's list in full before the assistant's).
inline constexpr std::array<QStringView, 4> personLabels { u"you said:", u"you:", u"human:", u"me:" };
inline constexpr std::array<QStringView, 6> assistantLabels { u"chatgpt said:", u"chatgpt:", u"claude said:",
    u"claude:", u"assistant:", u"ai:" };

// Every conversation in the text: ChatGPT and Claude exports (a bare array of conversation objects
// or one under "conversations", "data" or "items"; each object read by both readers) and a pasted
// transcript. No conversations means the text holds none.
ExportScan scan(const QString &text);
// The same of a file's bytes as they are: an export is UTF-8, and a copy of it decoded and encoded
// again costs three times its size. Bytes that are no export may be text in another encoding,
// which scan() of the decoded text reads.
ExportScan scanBytes(const QByteArray &utf8);
// The readers scan() combines; each gives nothing for text not of its kind. The export readers keep
// the export's order, the pasted one gives at most one conversation. Pasted turns open with a label
// at a line's start; lines end at a line feed, with or without a carriage return before it.
QList<Conversation> parseChatGPTExport(const QString &text);
QList<Conversation> parseClaudeExport(const QString &text);
QList<Conversation> parsePastedTranscript(const QString &text);
// True for JSON describing a Claude project or account record rather than conversations.
bool looksLikeProjectFile(const QString &text);

// Files above this many bytes are not scanned.
inline constexpr qint64 scanFileLimit = 64 * 1024 * 1024;
// scan() of a picked file, read and scanned on a worker thread; the result comes back to the
// caller's. Anything but a regular file within the limit holding UTF-8 text without zero bytes
// (a byte-order mark is passed over) scans as no conversation, so that the file goes on to the
// ordinary import. Checks for cancellation before it opens the file, after reading and between the
// readers; throws CancellationError.
QCoro::Task<ExportScan> scanFile(TaskContext context, QString path);

// The conversation as prompt context: a header, then one line per turn. When the turns do not fit
// in `cap` characters (after the header), turns are kept alternately from both ends and a notice
// stands for the ones left out of the middle.
QString renderedText(const Conversation &conversation, qsizetype cap);
// A fresh local context file named "<label> · <title>" holding renderedText(conversation, cap).
ImportedContextFile contextFile(const Conversation &conversation, qsizetype cap);

} // namespace velmora::AIDialogImport
