#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// A whole ChatGPT or Claude data export as one context document: the newest conversations first,
// within a fixed character budget, under a header that says how much of the export it holds.
// Used where nobody is asked to pick one conversation (folder files, downloaded files, picked
// files the conversation scan passed over). Pure; runs on the importing worker.
namespace velmora::ChatExportImporter {

enum class Source {
    chatGPT,
    claude,
};
// "ChatGPT" or "Claude".
QString label(Source source);

struct Message
{
    QString role; // the export's own word; "user" for the user
    QString text; // never empty, trimmed

    bool operator==(const Message &) const = default;
};

struct Conversation
{
    QString title;
    std::optional<QDateTime> date;
    QList<Message> messages;

    bool operator==(const Conversation &) const = default;
};

struct Export
{
    Source source;
    QString text;
};

// Rendering limits; counts are user-perceived characters.
inline constexpr int maximumConversations = 40;
inline constexpr qsizetype bodyBudget = 60000;
inline constexpr qsizetype messageCut = 2000;

// The rendered export, or none when the bytes are not a JSON array of conversations of either
// format or none of them carries text. UTF-8 (with or without a byte-order mark), UTF-16 and
// UTF-32 are told apart by their byte-order mark or, as JSON allows, by the zero bytes of its
// first ASCII characters; any other zero byte, a broken encoding or invalid JSON gives none.
std::optional<Export> parse(const QByteArray &bytes);

} // namespace velmora::ChatExportImporter
