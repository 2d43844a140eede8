#include "Context/ChatExportImporter.h"

#include "Platform/Text/InternetDateTime.h"
#include "Platform/Text/UnicodeText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QLocale>
#include <QStringConverter>
#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::ChatExportImporter {

namespace {

const QString untitled = u"Untitled conversation"_s;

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
        return skip == 0 ? bytes : rest.toByteArray();
    }
    QStringDecoder decoder(*wide, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(rest);
    if (decoder.hasError() || text.contains(QChar(u'\0')))
        return std::nullopt;
    return text.toUtf8();
}

QString trimmed(const QString &text)
{
    return text::trimmed(text);
}

bool isArrayOfObjects(const QJsonValue &value)
{
    if (!value.isArray())
        return false;
    const QJsonArray array = value.toArray();
    return std::all_of(array.begin(), array.end(), [](const QJsonValueConstRef element) { return element.isObject(); });
}

std::optional<Conversation> chatGPTConversation(const QJsonObject &object)
{
    const QJsonValue mapping = object.value("mapping"_L1);
    if (!mapping.isObject())
        return std::nullopt;
    struct Timed
    {
        double time;
        Message message;
    };
    QList<Timed> timed;
    const QJsonObject nodes = mapping.toObject();
    for (auto node = nodes.begin(); node != nodes.end(); ++node) {
        if (!node->isObject())
            continue;
        const QJsonValue message = node->toObject().value("message"_L1);
        if (!message.isObject())
            continue;
        const QJsonObject fields = message.toObject();
        const QJsonValue author = fields.value("author"_L1);
        const QJsonValue content = fields.value("content"_L1);
        if (!author.isObject() || !content.isObject())
            continue;
        const QJsonValue role = author.toObject().value("role"_L1);
        if (!role.isString() || role.toString() == "system"_L1 || role.toString() == "tool"_L1)
            continue;
        QStringList pieces;
        for (const QJsonValueConstRef part : content.toObject().value("parts"_L1).toArray())
            if (part.isString())
                pieces.append(part.toString());
        QString text = trimmed(pieces.join(u'\n'));
        if (text.isEmpty())
            continue;
        const QJsonValue created = fields.value("create_time"_L1);
        timed.append({ created.isDouble() ? created.toDouble() : 0.0, { role.toString(), std::move(text) } });
    }
    if (timed.isEmpty())
        return std::nullopt;
    std::stable_sort(timed.begin(), timed.end(), [](const Timed &a, const Timed &b) { return a.time < b.time; });
    Conversation conversation;
    const QJsonValue title = object.value("title"_L1);
    conversation.title = title.isString() ? title.toString() : untitled;
    if (const QJsonValue created = object.value("create_time"_L1); created.isDouble())
        conversation.date = text::dateFromUnixSeconds(created.toDouble());
    conversation.messages.reserve(timed.size());
    for (Timed &entry : timed)
        conversation.messages.append(std::move(entry.message));
    return conversation;
}

std::optional<Conversation> claudeConversation(const QJsonObject &object)
{
    const QJsonValue chatMessages = object.value("chat_messages"_L1);
    if (!isArrayOfObjects(chatMessages))
        return std::nullopt;
    Conversation conversation;
    for (const QJsonValueConstRef element : chatMessages.toArray()) {
        const QJsonObject message = element.toObject();
        const QJsonValue sender = message.value("sender"_L1);
        QString role = sender.isString() ? sender.toString() : u"unknown"_s;
        const QJsonValue ownText = message.value("text"_L1);
        QString text = ownText.isString() ? ownText.toString() : QString();
        // Only a missing or empty text falls back to the blocks: one of white space stays empty.
        if (const QJsonValue content = message.value("content"_L1); text.isEmpty() && isArrayOfObjects(content)) {
            QStringList pieces;
            for (const QJsonValueConstRef block : content.toArray())
                if (const QJsonValue blockText = block.toObject().value("text"_L1); blockText.isString())
                    pieces.append(blockText.toString());
            text = pieces.join(u'\n');
        }
        text = trimmed(text);
        if (text.isEmpty())
            continue;
        if (role == "human"_L1)
            role = u"user"_s;
        conversation.messages.append({ std::move(role), std::move(text) });
    }
    if (conversation.messages.isEmpty())
        return std::nullopt;
    const QJsonValue name = object.value("name"_L1);
    conversation.title = name.isString() && !name.toString().isEmpty() ? name.toString() : untitled;
    if (const QJsonValue created = object.value("created_at"_L1); created.isString())
        conversation.date = text::internetDateTime(created.toString(), text::FractionalSeconds::refused);
    return conversation;
}

QString cutMessage(const QString &text)
{
    if (text.size() <= messageCut || text::characterCount(text) <= messageCut)
        return text;
    return text::prefixCharacters(text, messageCut) + u" […]"_s;
}

QString render(QList<Conversation> conversations, Source source)
{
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
        if (conversation.date)
            section += u" · "_s + locale.toString(conversation.date->toLocalTime().date(), u"yyyy-MM-dd");
        section += u'\n';
        for (const Message &message : conversation.messages)
            section += (message.role == "user"_L1 ? u"\nUser: "_s : u"\nAssistant: "_s) + cutMessage(message.text);
        const qsizetype sectionCharacters = text::characterCount(section);
        if (bodyCharacters + sectionCharacters > bodyBudget) {
            stoppedAtBudget = true;
            break;
        }
        body += section;
        bodyCharacters += sectionCharacters;
        ++sections;
    }
    QString header = label(source) + u" export — "_s + QString::number(sections) + u" of "_s
        + QString::number(conversations.size()) + u" conversations"_s;
    if (considered < conversations.size())
        header += u", newest "_s + QString::number(considered) + u" considered"_s;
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
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*utf8, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    const QJsonArray array = document.array();
    if (!std::all_of(array.begin(), array.end(), [](const QJsonValueConstRef element) { return element.isObject(); }))
        return std::nullopt;
    const auto any = [&](auto holds) {
        return std::any_of(
            array.begin(), array.end(), [&](const QJsonValueConstRef element) { return holds(element.toObject()); });
    };
    std::optional<Source> source;
    if (any([](const QJsonObject &object) { return object.value("mapping"_L1).isObject(); }))
        source = Source::chatGPT;
    else if (any([](const QJsonObject &object) { return isArrayOfObjects(object.value("chat_messages"_L1)); }))
        source = Source::claude;
    if (!source)
        return std::nullopt;
    QList<Conversation> conversations;
    for (const QJsonValueConstRef element : array) {
        const QJsonObject object = element.toObject();
        std::optional<Conversation> conversation
            = *source == Source::chatGPT ? chatGPTConversation(object) : claudeConversation(object);
        if (conversation)
            conversations.append(std::move(*conversation));
    }
    if (conversations.isEmpty())
        return std::nullopt;
    return Export { *source, render(std::move(conversations), *source) };
}

} // namespace velmora::ChatExportImporter
