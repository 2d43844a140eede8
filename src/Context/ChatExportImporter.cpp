/*
 * Reduces the bytes of a chat export to one rendered text in a single pass with no state kept
 * between calls. parse() first normalises the encoding to UTF-8, then parses the JSON and settles
 * on one format for the whole array. The reader for that format turns each object into the shared
 * Conversation form and drops those without text. Both readers must give the user's messages the
 * role "user", because render() relies on that word to tell the two speakers apart. render() then
 * sorts, cuts and counts, and a failure at any earlier stage ends in an empty optional.
 */
#include "Context/ChatExportImporter.h"

#include "Context/ChatJson.h"
#include "Platform/Text/InternetDateTime.h"
#include "Platform/Text/UnicodeText.h"

#include <QLocale>
#include <QStringConverter>
#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::ChatExportImporter {

namespace {

using chatjson::Document;
using chatjson::isArrayOfObjects;
using chatjson::Value;

const QString untitled = u"Untitled conversation"_s;

// Plain char may be signed, in which case 0xEF would read as -17 and never equal the uchar 0xEF of
// a byte-order mark.
uchar byteAt(const QByteArray &bytes, qsizetype index)
{
    return uchar(bytes.at(index));
}

// The export as UTF-8 for the JSON parser, which reads nothing else. JSON text opens with an ASCII
// character, so without a byte-order mark the zero bytes among the first four tell UTF-16 and
// UTF-32 apart from UTF-8. A zero byte anywhere in UTF-8 means a binary file.
std::optional<QByteArray> asUtf8(const QByteArray &bytes)
{
    const qsizetype size = bytes.size();
    const auto startsWith = [&](std::initializer_list<uchar> prefix) {
        if (size < qsizetype(prefix.size()))
            return false;
        qsizetype index = 0;
        for (const uchar expected : prefix)
            if (byteAt(bytes, index++) != expected)
                return false;
        return true;
    };
    std::optional<QStringConverter::Encoding> wide;
    qsizetype skip = 0;
    if (startsWith({ 0xEF, 0xBB, 0xBF })) {
        skip = 3;
    } else if (startsWith({ 0x00, 0x00, 0xFE, 0xFF })) {
        wide = QStringConverter::Utf32BE;
        skip = 4;
    } else if (startsWith({ 0xFF, 0xFE, 0x00, 0x00 })) {
        // Must be tested before UTF-16LE, whose mark FF FE is also the start of this one.
        wide = QStringConverter::Utf32LE;
        skip = 4;
    } else if (startsWith({ 0xFE, 0xFF })) {
        wide = QStringConverter::Utf16BE;
        skip = 2;
    } else if (startsWith({ 0xFF, 0xFE })) {
        wide = QStringConverter::Utf16LE;
        skip = 2;
    } else if (size >= 4 && !byteAt(bytes, 0) && !byteAt(bytes, 1) && !byteAt(bytes, 2) && byteAt(bytes, 3)) {
        wide = QStringConverter::Utf32BE;
    } else if (size >= 4 && byteAt(bytes, 0) && !byteAt(bytes, 1) && !byteAt(bytes, 2) && !byteAt(bytes, 3)) {
        // An opening bracket is 5B 00 00 00 here and 5B 00 in UTF-16LE, so this four-byte test has
        // to come before the two-byte one, which it would also satisfy.
        wide = QStringConverter::Utf32LE;
    } else if (size >= 2 && !byteAt(bytes, 0) && byteAt(bytes, 1)) {
        wide = QStringConverter::Utf16BE;
    } else if (size >= 2 && byteAt(bytes, 0) && !byteAt(bytes, 1)) {
        wide = QStringConverter::Utf16LE;
    }
    const QByteArrayView rest = QByteArrayView(bytes).sliced(skip);
    if (!wide) {
        if (rest.contains('\0'))
            return std::nullopt;
        // Without a mark the array is returned as it is and shares its data, so a large UTF-8
        // export is not copied; dropping a mark costs one copy.
        return skip == 0 ? bytes : rest.toByteArray();
    }
    QStringDecoder decoder(*wide, QStringDecoder::Flag::Stateless);
    // decode() converts lazily, when its result becomes a QString, so hasError() means something
    // only after this line.
    const QString text = decoder.decode(rest);
    if (decoder.hasError() || text.contains(QChar(u'\0')))
        return std::nullopt;
    return text.toUtf8();
}

QString trimmed(const QString &text)
{
    // A name before :: is looked up among namespaces and types only, so the parameter called text
    // does not hide the namespace.
    return text::trimmed(text);
}

std::optional<Conversation> chatGPTConversation(const Value &object)
{
    std::optional<QList<Message>> messages = chatjson::mappingMessages<Message>(
        object, [](const chatjson::AuthoredMessage &authored) -> std::optional<Message> {
            if (authored.role == "system"_L1 || authored.role == "tool"_L1)
                return std::nullopt;
            const Value content = authored.message["content"];
            if (!content.isObject())
                return std::nullopt;
            QList<QString> pieces;
            // Parts that are not strings are passed over, and a message left with nothing but
            // white space yields no message.
            for (const Value &part : content["parts"].elements())
                if (std::optional<QString> text = part.string())
                    pieces.append(std::move(*text));
            QString text = trimmed(chatjson::joinedLines(pieces));
            if (text.isEmpty())
                return std::nullopt;
            return Message { authored.role, std::move(text) };
        });
    if (!messages || messages->isEmpty())
        return std::nullopt;
    Conversation conversation;
    conversation.title = object["title"].string().value_or(untitled);
    if (const std::optional<double> created = object["create_time"].number())
        conversation.date = text::dateFromUnixSeconds(*created);
    conversation.messages = std::move(*messages);
    return conversation;
}

// Reads the flat message list of one object; gives nothing if there is no such list or if no
// message in it has text.
std::optional<Conversation> claudeConversation(const Value &object)
{
    const std::optional<QList<Value>> messages = chatjson::chatMessages(object);
    if (!messages)
        return std::nullopt;
    Conversation conversation;
    for (const Value &message : *messages) {
        // A missing sender does not lose the message: render() shows any role other than "user" as
        // the assistant.
        QString role = message["sender"].string().value_or(u"unknown"_s);
        QString text = message["text"].string().value_or(QString());
        // Only a missing or empty text falls back to the blocks: one of white space stays empty.
        if (const Value content = message["content"]; text.isEmpty() && isArrayOfObjects(content)) {
            QList<QString> pieces;
            for (const Value &block : content.elements())
                if (std::optional<QString> blockText = block["text"].string())
                    pieces.append(std::move(*blockText));
            text = chatjson::joinedLines(pieces);
        }
        text = trimmed(text);
        if (text.isEmpty())
            continue;
        // Without this mapping render() would label the person's messages "Assistant".
        if (role == "human"_L1)
            role = u"user"_s;
        conversation.messages.append({ std::move(role), std::move(text) });
    }
    if (conversation.messages.isEmpty())
        return std::nullopt;
    const QString name = object["name"].string().value_or(QString());
    // A missing name and an empty one both end up with the placeholder title.
    conversation.title = name.isEmpty() ? untitled : name;
    if (const std::optional<QString> created = object["created_at"].string())
        conversation.date = text::internetDateTime(*created, text::FractionalSeconds::refused);
    return conversation;
}

QString cutMessage(const QString &text)
{
    // size() counts UTF-16 units, which are never fewer than user-perceived characters, so most
    // short texts skip the slower count. 1,250 emoji of two units each have size 2,500 but count
    // as 1,250 and stay whole.
    if (text.size() <= messageCut || text::characterCount(text) <= messageCut)
        return text;
    // The marker comes on top of the limit, so a cut message has 2,004 characters.
    return text::prefixCharacters(text, messageCut) + u" […]"_s;
}

QString render(QList<Conversation> conversations, Source source)
{
    // Newest first, with undated conversations after all dated ones. Two undated or equally dated
    // ones compare as equal, and the stable sort keeps them in export order.
    std::stable_sort(conversations.begin(), conversations.end(), [](const Conversation &a, const Conversation &b) {
        if (!b.date)
            return bool(a.date);
        return a.date && *a.date > *b.date;
    });
    const qsizetype considered = std::min<qsizetype>(maximumConversations, conversations.size());
    QString body;
    qsizetype bodyCharacters = 0;
    qsizetype sections = 0;
    bool stoppedAtBudget = false;
    const QLocale locale;
    for (qsizetype index = 0; index < considered; ++index) {
        const Conversation &conversation = conversations.at(index);
        QString section = u"\n\n## "_s + conversation.title;
        // The day is that of the local time zone: 23:30 UTC at an offset of +2 hours shows the
        // next day.
        if (conversation.date)
            section += u" · "_s + locale.toString(conversation.date->toLocalTime().date(), u"yyyy-MM-dd");
        section += u'\n';
        for (const Message &message : conversation.messages)
            section += (message.role == "user"_L1 ? u"\nUser: "_s : u"\nAssistant: "_s) + cutMessage(message.text);
        const qsizetype sectionCharacters = text::characterCount(section);
        // Sections go in whole or not at all, and the heading counts too. With 55,000 characters
        // used, a section of 6,000 would make 61,000 and ends the loop, even if a later one would
        // fit; exactly 60,000 is still accepted. The header is outside this count.
        if (bodyCharacters + sectionCharacters > bodyBudget) {
            stoppedAtBudget = true;
            break;
        }
        body += section;
        bodyCharacters += sectionCharacters;
        ++sections;
    }
    // The total covers conversations with text, since parse() has dropped the others. If 12 of 55
    // fit, the line reads "12 of 55 conversations, newest 40 considered; stopped at the
    // 60k-character context budget".
    QString header = label(source) + u" export — "_s + QString::number(sections) + u" of "_s
        + QString::number(conversations.size()) + u" conversations"_s;
    if (considered < conversations.size())
        header += u", newest "_s + QString::number(considered) + u" considered"_s;
    // The figure is written out here, so a change to bodyBudget needs the same change in this
    // text.
    if (stoppedAtBudget)
        header += u"; stopped at the 60k-character context budget"_s;
    header += u".\nOlder conversations are NOT included — re-export or trim before importing if you need them."_s;
    return header + body;
}

} // namespace

QString label(Source source)
{
    return source == Source::chatGPT ? u"ChatGPT"_s : u"Claude"_s;
}

std::optional<Export> parse(const QByteArray &bytes)
{
    const std::optional<QByteArray> utf8 = asUtf8(bytes);
    if (!utf8)
        return std::nullopt;
    const std::optional<Document> document = Document::parse(*utf8);
    if (!document)
        return std::nullopt;
    const Value array = document->root();
    if (!isArrayOfObjects(array))
        return std::nullopt;
    const QList<Value> elements = array.elements();
    const auto any = [&](auto holds) { return std::any_of(elements.begin(), elements.end(), holds); };
    std::optional<Source> source;
    // One matching object decides the format for the whole array, and "mapping" wins if both kinds
    // occur. An empty array matches neither test and gives no export.
    if (any([](const Value &object) { return object["mapping"].isObject(); }))
        source = Source::chatGPT;
    else if (any([](const Value &object) { return isArrayOfObjects(object["chat_messages"]); }))
        source = Source::claude;
    if (!source)
        return std::nullopt;
    QList<Conversation> conversations;
    for (const Value &object : elements) {
        std::optional<Conversation> conversation
            = *source == Source::chatGPT ? chatGPTConversation(object) : claudeConversation(object);
        if (conversation)
            conversations.append(std::move(*conversation));
    }
    // Ensures that render() receives at least one conversation.
    if (conversations.isEmpty())
        return std::nullopt;
    return Export { *source, render(std::move(conversations), *source) };
}

} // namespace velmora::ChatExportImporter
