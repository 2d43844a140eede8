#include "Context/AIDialogImport.h"

#include "Platform/Async/Executor.h"
#include "Platform/Async/Task.h"
#include "Platform/Text/InternetDateTime.h"
#include "Platform/Text/UnicodeText.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QScopeGuard>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <QUuid>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace velmora::AIDialogImport {

namespace {

constexpr std::array<std::pair<Source::Value, const char16_t *>, 3> sourceRawValues { {
    { Source::chatGPT, u"chatGPT" },
    { Source::claude, u"claude" },
    { Source::pasted, u"pasted" },
} };

QString titleOrUntitled(const QString &title)
{
    return title.isEmpty() ? u"Untitled conversation"_s : title;
}

bool isArrayOfObjects(const QJsonValue &value)
{
    if (!value.isArray())
        return false;
    const QJsonArray array = value.toArray();
    return std::all_of(array.begin(), array.end(), [](const QJsonValueConstRef element) { return element.isObject(); });
}

std::optional<QJsonDocument> jsonDocument(const QByteArray &utf8)
{
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(utf8, &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    return document;
}

std::optional<QJsonArray> topLevelArray(const QJsonDocument &document)
{
    if (document.isArray()) {
        QJsonArray array = document.array();
        if (std::all_of(
                array.begin(), array.end(), [](const QJsonValueConstRef element) { return element.isObject(); }))
            return array;
        return std::nullopt;
    }
    if (document.isObject()) {
        const QJsonObject root = document.object();
        for (const QLatin1StringView key : { "conversations"_L1, "data"_L1, "items"_L1 })
            if (const QJsonValue value = root.value(key); isArrayOfObjects(value))
                return value.toArray();
    }
    return std::nullopt;
}

std::optional<QJsonArray> topLevelArray(const QByteArray &utf8)
{
    const std::optional<QJsonDocument> document = jsonDocument(utf8);
    return document ? topLevelArray(*document) : std::nullopt;
}

std::optional<QString> stringOf(const QJsonValue &value)
{
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

QString randomID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

bool isVisibleChatGPTMessage(const QJsonObject &message)
{
    if (const QJsonValue recipient = message.value("recipient"_L1);
        recipient.isString() && recipient.toString() != "all"_L1)
        return false;
    const QJsonValue metadata = message.value("metadata"_L1);
    if (!metadata.isObject())
        return true;
    const QJsonValue hidden = metadata.toObject().value("is_visually_hidden_from_conversation"_L1);
    return !(hidden.isBool() && hidden.toBool());
}

std::optional<QString> chatGPTText(const QJsonValue &content)
{
    if (!content.isObject())
        return std::nullopt;
    const QJsonObject fields = content.toObject();
    if (const QJsonValue parts = fields.value("parts"_L1); parts.isArray()) {
        QStringList pieces;
        for (const QJsonValueConstRef part : parts.toArray()) {
            if (part.isString()) {
                pieces.append(part.toString());
            } else if (part.isObject()) {
                const QJsonObject object = part.toObject();
                if (std::optional<QString> text = stringOf(object.value("text"_L1)))
                    pieces.append(*text);
                else if (std::optional<QString> transcript = stringOf(object.value("transcript"_L1)))
                    pieces.append(*transcript);
            }
        }
        return text::trimmed(pieces.join(u'\n'));
    }
    if (std::optional<QString> text = stringOf(fields.value("text"_L1)))
        return text::trimmed(*text);
    return std::nullopt;
}

std::optional<QDateTime> numericDate(const QJsonValue &value)
{
    return value.isDouble() ? text::dateFromUnixSeconds(value.toDouble()) : std::nullopt;
}

std::optional<Conversation> chatGPTConversation(const QJsonObject &object)
{
    const QJsonValue mapping = object.value("mapping"_L1);
    if (!mapping.isObject())
        return std::nullopt;
    struct Timed
    {
        double time;
        Turn turn;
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
        if (!author.isObject())
            continue;
        const QJsonValue role = author.toObject().value("role"_L1);
        if (!role.isString())
            continue;
        const QString lowered = text::lowercased(role.toString());
        if (lowered != "user"_L1 && lowered != "assistant"_L1)
            continue;
        if (!isVisibleChatGPTMessage(fields))
            continue;
        std::optional<QString> text = chatGPTText(fields.value("content"_L1));
        if (!text || text->isEmpty())
            continue;
        const QJsonValue created = fields.value("create_time"_L1);
        timed.append({ created.isDouble() ? created.toDouble() : 0.0,
            { lowered == "user"_L1 ? Speaker::person : Speaker::assistant, std::move(*text) } });
    }
    if (timed.isEmpty())
        return std::nullopt;
    std::stable_sort(timed.begin(), timed.end(), [](const Timed &a, const Timed &b) { return a.time < b.time; });
    Conversation conversation;
    conversation.turns.reserve(timed.size());
    for (Timed &entry : timed)
        conversation.turns.append(std::move(entry.turn));
    conversation.updated = numericDate(object.value("update_time"_L1));
    if (!conversation.updated)
        conversation.updated = numericDate(object.value("create_time"_L1));
    const std::optional<QString> title = stringOf(object.value("title"_L1));
    std::optional<QString> id = stringOf(object.value("id"_L1));
    if (!id)
        id = stringOf(object.value("conversation_id"_L1));
    if (!id)
        id = title;
    conversation.id = id ? *id : randomID();
    conversation.title = title.value_or(QString());
    conversation.source = Source::chatGPT;
    return conversation;
}

QString claudeText(const QJsonObject &message)
{
    if (const QJsonValue content = message.value("content"_L1); isArrayOfObjects(content)) {
        QStringList pieces;
        for (const QJsonValueConstRef element : content.toArray()) {
            const QJsonObject block = element.toObject();
            if (block.value("type"_L1) != "text"_L1)
                continue;
            if (std::optional<QString> text = stringOf(block.value("text"_L1)))
                pieces.append(*text);
        }
        if (QString joined = text::trimmed(pieces.join(u'\n')); !joined.isEmpty())
            return joined;
    }
    return text::trimmed(stringOf(message.value("text"_L1)).value_or(QString()));
}

std::optional<QDateTime> isoDate(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    if (std::optional<QDateTime> date = text::internetDateTime(text, text::FractionalSeconds::required))
        return date;
    return text::internetDateTime(text, text::FractionalSeconds::refused);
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
        if (!sender.isString())
            continue;
        const QString lowered = text::lowercased(sender.toString());
        if (lowered != "human"_L1 && lowered != "assistant"_L1)
            continue;
        QString text = claudeText(message);
        if (text.isEmpty())
            continue;
        conversation.turns.append({ lowered == "human"_L1 ? Speaker::person : Speaker::assistant, std::move(text) });
    }
    if (conversation.turns.isEmpty())
        return std::nullopt;
    const std::optional<QString> name = stringOf(object.value("name"_L1));
    std::optional<QString> id = stringOf(object.value("uuid"_L1));
    if (!id)
        id = name;
    conversation.id = id ? *id : randomID();
    conversation.title = name.value_or(QString());
    conversation.updated = isoDate(object.value("updated_at"_L1));
    if (!conversation.updated)
        conversation.updated = isoDate(object.value("created_at"_L1));
    conversation.source = Source::claude;
    return conversation;
}

template<typename Reader> QList<Conversation> conversationsOf(const QJsonArray &array, Reader read)
{
    QList<Conversation> found;
    for (const QJsonValueConstRef element : array)
        if (std::optional<Conversation> conversation = read(element.toObject()))
            found.append(std::move(*conversation));
    return found;
}

// Whether the line's first `length` bytes, all ASCII, end at a character boundary: a combining mark
// or joiner right after the label's colon makes one character of the two, and the label no match.
bool endsAtCharacterBoundary(QByteArrayView line, qsizetype length)
{
    if (length >= line.size() || uchar(line.at(length)) < 0x80)
        return true;
    const QString around = QString::fromUtf8(line.sliced(length - 1, std::min<qsizetype>(line.size() - length + 1, 9)));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, around);
    finder.setPosition(1);
    return finder.isAtBoundary();
}

// The label opening this line (spaces and tabs already trimmed), compared as the lower-cased line
// would be: no character outside ASCII lower-cases to a label's letters followed by its colon.
std::optional<std::pair<Speaker, qsizetype>> labelOf(QByteArrayView line)
{
    const auto matches = [&](QStringView label) {
        if (line.size() < label.size())
            return false;
        for (qsizetype index = 0; index < label.size(); ++index) {
            char unit = line.at(index);
            if (unit >= 'A' && unit <= 'Z')
                unit = char(unit - 'A' + 'a');
            if (char16_t(uchar(unit)) != label.at(index).unicode())
                return false;
        }
        return endsAtCharacterBoundary(line, label.size());
    };
    for (const QStringView label : personLabels)
        if (matches(label))
            return std::pair(Speaker::person, label.size());
    for (const QStringView label : assistantLabels)
        if (matches(label))
            return std::pair(Speaker::assistant, label.size());
    return std::nullopt;
}

QByteArrayView trimmedSpacesAndTabs(QByteArrayView line)
{
    qsizetype begin = 0;
    qsizetype end = line.size();
    while (begin < end && (line.at(begin) == ' ' || line.at(begin) == '\t'))
        ++begin;
    while (end > begin && (line.at(end - 1) == ' ' || line.at(end - 1) == '\t'))
        --end;
    return line.sliced(begin, end - begin);
}

QString pastedTitle(const QList<Turn> &turns)
{
    const auto person
        = std::find_if(turns.begin(), turns.end(), [](const Turn &turn) { return turn.speaker == Speaker::person; });
    if (person == turns.end())
        return {};
    QString candidate;
    for (const QString &line : person->text.split(u'\n'))
        if (!line.isEmpty()) {
            candidate = line;
            break;
        }
    if (text::characterCount(candidate) <= 60)
        return candidate;
    return text::prefixCharacters(candidate, 57) + u"…"_s;
}

// Works on the UTF-8 bytes: an export of 64 MiB is mostly lines that open with no label, and those
// are passed over without being decoded.
std::optional<Conversation> pastedConversation(QByteArrayView utf8)
{
    std::optional<Speaker> speaker;
    QList<QByteArrayView> buffer;
    QList<Turn> turns;
    const auto flush = [&] {
        if (speaker) {
            QByteArray joined;
            for (qsizetype index = 0; index < buffer.size(); ++index) {
                if (index > 0)
                    joined.append('\n');
                joined.append(buffer.at(index));
            }
            if (QString text = text::trimmed(QString::fromUtf8(joined)); !text.isEmpty())
                turns.append({ *speaker, std::move(text) });
        }
        buffer.clear();
    };
    const char *const data = utf8.data();
    qsizetype start = 0;
    for (;;) {
        const void *found
            = start < utf8.size() ? std::memchr(data + start, '\n', size_t(utf8.size() - start)) : nullptr;
        const qsizetype end = found ? static_cast<const char *>(found) - data : utf8.size();
        QByteArrayView line = utf8.sliced(start, end - start);
        if (found && line.endsWith('\r'))
            line.chop(1);
        const QByteArrayView trimmed = trimmedSpacesAndTabs(line);
        if (const auto label = labelOf(trimmed)) {
            flush();
            speaker = label->first;
            buffer.append(trimmed.sliced(label->second));
        } else if (speaker) {
            buffer.append(line); // lines before the first label belong to no turn
        }
        if (!found)
            break;
        start = end + 1;
    }
    flush();
    const auto has = [&](Speaker wanted) {
        return std::any_of(turns.begin(), turns.end(), [&](const Turn &turn) { return turn.speaker == wanted; });
    };
    if (!has(Speaker::person) || !has(Speaker::assistant))
        return std::nullopt;
    Conversation conversation;
    conversation.id = u"pasted"_s;
    conversation.title = pastedTitle(turns);
    conversation.source = Source::pasted;
    conversation.turns = std::move(turns);
    return conversation;
}

void checkCancellation(const TaskContext *context)
{
    if (context)
        context->checkCancellation();
}

// Display order: dated before undated, later first; undated by title in plain Unicode order, with
// canonically equivalent titles equal.
void sortForDisplay(QList<Conversation> &conversations)
{
    QList<QString> keys;
    keys.reserve(conversations.size());
    for (const Conversation &conversation : conversations)
        keys.append(conversation.updated
                ? QString()
                : titleOrUntitled(conversation.title).normalized(QString::NormalizationForm_C));
    QList<qsizetype> order(conversations.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        const Conversation &left = conversations.at(a);
        const Conversation &right = conversations.at(b);
        if (left.updated && right.updated)
            return *left.updated > *right.updated;
        if (left.updated || right.updated)
            return bool(left.updated);
        return text::compareByScalars(keys.at(a), keys.at(b)) < 0;
    });
    QList<Conversation> sorted;
    sorted.reserve(conversations.size());
    for (const qsizetype index : order)
        sorted.append(std::move(conversations[index]));
    conversations = std::move(sorted);
}

ExportScan scanUtf8(const QByteArray &utf8, const TaskContext *context)
{
    ExportScan result;
    qsizetype recognised = 0;
    if (const std::optional<QJsonArray> array = topLevelArray(utf8)) {
        checkCancellation(context);
        result.conversations = conversationsOf(*array, chatGPTConversation);
        result.conversations.append(conversationsOf(*array, claudeConversation));
        for (const QJsonValueConstRef element : *array) {
            const QJsonObject object = element.toObject();
            if (object.value("mapping"_L1).isObject() || isArrayOfObjects(object.value("chat_messages"_L1)))
                ++recognised;
        }
    }
    checkCancellation(context);
    if (std::optional<Conversation> pasted = pastedConversation(utf8))
        result.conversations.append(std::move(*pasted));
    result.textlessCount = std::max<qsizetype>(0, recognised - result.conversations.size());
    sortForDisplay(result.conversations);
    return result;
}

// Strict UTF-8 (no overlong forms, surrogates or values past U+10FFFF) without a zero byte, which
// marks a binary file. Eight ASCII bytes at a time: exports are mostly ASCII.
bool isTextUtf8(QByteArrayView bytes)
{
    const auto *at = reinterpret_cast<const uchar *>(bytes.data());
    const uchar *const end = at + bytes.size();
    while (at < end) {
        if (end - at >= 8) {
            quint64 word;
            std::memcpy(&word, at, sizeof word);
            constexpr quint64 ones = 0x0101010101010101ULL;
            constexpr quint64 highs = 0x8080808080808080ULL;
            if ((word & highs) == 0 && ((word - ones) & ~word & highs) == 0) {
                at += 8;
                continue;
            }
        }
        const uchar lead = *at;
        if (lead == 0)
            return false;
        if (lead < 0x80) {
            ++at;
            continue;
        }
        int following;
        char32_t value;
        char32_t least;
        if ((lead & 0xE0) == 0xC0) {
            following = 1, value = lead & 0x1F, least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            following = 2, value = lead & 0x0F, least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            following = 3, value = lead & 0x07, least = 0x10000;
        } else {
            return false;
        }
        if (end - at <= following)
            return false;
        for (int index = 1; index <= following; ++index) {
            if ((at[index] & 0xC0) != 0x80)
                return false;
            value = (value << 6) | (at[index] & 0x3F);
        }
        if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        at += following + 1;
    }
    return true;
}

// The file's bytes when it is a regular file of at most scanFileLimit bytes. Opened without
// blocking, so that a FIFO put in place of the file cannot hang the worker before fstat refuses it.
std::optional<QByteArray> readWithinLimit(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    const auto closing = qScopeGuard([fd] { ::close(fd); });
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > scanFileLimit)
        return std::nullopt;
    // One byte past what fstat saw, up to one past the limit: a file that grew beyond it is refused.
    QByteArray bytes;
    bytes.resize(qsizetype(info.st_size) + 1);
    qsizetype filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (filled > scanFileLimit)
                return std::nullopt;
            bytes.resize(std::min<qsizetype>(filled + 65536, scanFileLimit + 1));
        }
        const ssize_t got = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        filled += got;
    }
    if (filled > scanFileLimit)
        return std::nullopt;
    bytes.truncate(filled);
    return bytes;
}

} // namespace

QString Source::rawValue() const
{
    for (const auto &[case_, raw] : sourceRawValues)
        if (case_ == value)
            return QString::fromUtf16(raw);
    return {};
}

std::optional<Source> Source::fromRawValue(const QString &raw)
{
    for (const auto &[case_, text] : sourceRawValues)
        if (raw == QStringView(text))
            return Source(case_);
    return std::nullopt;
}

QString Source::label() const
{
    switch (value) {
    case chatGPT:
        return u"ChatGPT"_s;
    case claude:
        return u"Claude"_s;
    case pasted:
        break;
    }
    return u"AI chat"_s;
}

qsizetype Conversation::characterCount() const
{
    qsizetype count = 0;
    for (const Turn &turn : turns)
        count += text::characterCount(turn.text);
    return count;
}

QString renderedText(const Conversation &conversation, qsizetype cap)
{
    const QString header = conversation.source.label() + u" conversation: "_s + titleOrUntitled(conversation.title)
        + u"\nPrepared before this call. \"You\" is the user; \"AI\" is the model.\n\n"_s;
    QStringList lines;
    for (const Turn &turn : conversation.turns)
        lines.append((turn.speaker == Speaker::person ? u"You: "_s : u"AI: "_s) + turn.text);
    const qsizetype budget = std::max<qsizetype>(0, cap - text::characterCount(header));
    const QString whole = lines.join(u"\n\n"_s);
    if (text::characterCount(whole) <= budget)
        return header + whole;

    // From both ends alternately, so that the opening question and the latest answer survive; the
    // first line that does not fit ends the selection.
    QStringList front;
    QStringList back;
    qsizetype cost = 0;
    qsizetype next = 0;
    qsizetype last = lines.size() - 1;
    bool fromFront = true;
    while (next <= last) {
        const QString &line = fromFront ? lines.at(next) : lines.at(last);
        const qsizetype lineCost = text::characterCount(line) + 2;
        if (cost + lineCost > budget)
            break;
        cost += lineCost;
        if (fromFront) {
            front.append(line);
            ++next;
        } else {
            back.prepend(line);
            --last;
        }
        fromFront = !fromFront;
    }
    QStringList parts = front;
    const qsizetype left = last - next + 1;
    if (left > 0)
        parts.append(u"["_s + QString::number(left) + (left == 1 ? u" turn"_s : u" turns"_s)
            + u" from the middle of this conversation are not included.]"_s);
    parts.append(back);
    return header + parts.join(u"\n\n"_s);
}

ImportedContextFile contextFile(const Conversation &conversation, qsizetype cap)
{
    ImportedContextFile file;
    file.id = QUuid::createUuid();
    file.name = conversation.source.label() + u" · "_s + titleOrUntitled(conversation.title);
    file.text = renderedText(conversation, cap);
    file.origin = ImportedContextOrigin::local;
    return file;
}

ExportScan scan(const QString &text)
{
    return scanUtf8(text.toUtf8(), nullptr);
}

QList<Conversation> parseChatGPTExport(const QString &text)
{
    const std::optional<QJsonArray> array = topLevelArray(text.toUtf8());
    return array ? conversationsOf(*array, chatGPTConversation) : QList<Conversation>();
}

QList<Conversation> parseClaudeExport(const QString &text)
{
    const std::optional<QJsonArray> array = topLevelArray(text.toUtf8());
    return array ? conversationsOf(*array, claudeConversation) : QList<Conversation>();
}

QList<Conversation> parsePastedTranscript(const QString &text)
{
    std::optional<Conversation> pasted = pastedConversation(text.toUtf8());
    return pasted ? QList<Conversation> { std::move(*pasted) } : QList<Conversation>();
}

bool looksLikeProjectFile(const QString &text)
{
    const std::optional<QJsonDocument> document = jsonDocument(text.toUtf8());
    if (!document)
        return false;
    QJsonObject record;
    if (document->isObject()) {
        record = document->object();
    } else {
        const QJsonArray array = document->array();
        if (array.isEmpty() || !isArrayOfObjects(array))
            return false;
        record = array.first().toObject();
    }
    const auto has = [&](const char *key) { return record.contains(QLatin1StringView(key)); };
    return has("prompt_template") || (has("docs") && has("is_private"))
        || (has("uuid") && has("name") && has("creator") && !has("chat_messages") && !has("mapping"));
}

QCoro::Task<ExportScan> scanFile(TaskContext context, QString path)
{
    context.checkCancellation();
    // A worker of its own per file: picks are rare, and the thread ends with the scan.
    auto executor = std::make_unique<SerialExecutor>(u"velmora.chat-scan"_s);
    co_return co_await async::runOn(*executor, context, [path](TaskContext worker) -> QCoro::Task<ExportScan> {
        worker.checkCancellation();
        std::optional<QByteArray> bytes = readWithinLimit(path);
        worker.checkCancellation();
        if (!bytes)
            co_return ExportScan {};
        if (bytes->startsWith("\xEF\xBB\xBF"))
            bytes->remove(0, 3);
        if (!isTextUtf8(*bytes))
            co_return ExportScan {};
        co_return scanUtf8(*bytes, &worker);
    });
}

} // namespace velmora::AIDialogImport
