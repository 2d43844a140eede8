// The chat readers over any bytes: the whole-export renderer and the conversation scan never give
// an empty turn, a document past its budget or a conversation of one speaker from pasted text; and
// every document their JSON reader takes, the platform's parser takes too, with the same values.
#include "FuzzSupport.h"

#include "Context/AIDialogImport.h"
#include "Context/ChatExportImporter.h"
#include "Context/ChatJson.h"
#include "Platform/Text/UnicodeText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Bytes that parse refuses end the run without a verdict, so the checks below bind only exports it
// accepted. They read the finished text, which is what later code would receive.
void renderExport(const QByteArray &bytes)
{
    const std::optional<ChatExportImporter::Export> read = ChatExportImporter::parse(bytes);
    if (!read)
        return;
    fuzz::require(read->text.startsWith(ChatExportImporter::label(read->source) + u" export — "_s),
        "an export document without its header");
    fuzz::require(read->text.contains(u"Older conversations are NOT included"_s), "an export without its closing");
    // The header is one short sentence and the closing one; the body keeps to its budget.
    fuzz::require(
        text::characterCount(read->text) <= ChatExportImporter::bodyBudget + 400, "an export document past its budget");
}

// Shared by scanText and readPasted, so a rule added here binds both paths. Rules for pasted text
// alone belong behind the source test.
void checkConversation(const AIDialogImport::Conversation &conversation)
{
    fuzz::require(!conversation.turns.isEmpty(), "a conversation without turns");
    // Each turn sets one of these flags: a person turn the first, any other speaker the second.
    // Two person turns in a row leave assistant false.
    bool person = false;
    bool assistant = false;
    for (const AIDialogImport::Turn &turn : conversation.turns) {
        // Emptiness needs its own test, because an empty string equals its trimmed copy.
        fuzz::require(!turn.text.isEmpty() && text::trimmed(turn.text) == turn.text, "an empty or untrimmed turn");
        (turn.speaker == AIDialogImport::Speaker::person ? person : assistant) = true;
    }
    // Scanned conversations may hold a single speaker or a date; pasted ones must show both sides
    // and carry no date.
    if (conversation.source == AIDialogImport::Source::pasted)
        fuzz::require(person && assistant && !conversation.updated, "a pasted conversation of one speaker");
    const ImportedContextFile file = AIDialogImport::contextFile(conversation, 8000);
    fuzz::require(file.name.startsWith(conversation.source.label() + u" · "_s), "a context file misnamed");
    fuzz::require(file.text.startsWith(conversation.source.label() + u" conversation: "_s), "a file without header");
}

void scanText(const QByteArray &bytes)
{
    const AIDialogImport::ExportScan found = AIDialogImport::scan(QString::fromUtf8(bytes));
    fuzz::require(found.textlessCount >= 0, "a negative textless count");
    // Dated conversations must come before undated ones. The flag stays set after the first
    // undated one, so the sequence dated, undated, dated fails at the third.
    bool undatedSeen = false;
    for (const AIDialogImport::Conversation &conversation : found.conversations) {
        checkConversation(conversation);
        fuzz::require(!(undatedSeen && conversation.updated), "a dated conversation after an undated one");
        undatedSeen = undatedSeen || !conversation.updated;
    }
}

void readPasted(const QByteArray &bytes)
{
    const QString text = QString::fromUtf8(bytes);
    (void)AIDialogImport::looksLikeProjectFile(text);
    // An empty list is a valid answer for text that is no transcript, so only the upper bound is
    // checked.
    const QList<AIDialogImport::Conversation> pasted = AIDialogImport::parsePastedTranscript(text);
    fuzz::require(pasted.size() <= 1, "more than one pasted conversation");
    for (const AIDialogImport::Conversation &conversation : pasted)
        checkConversation(conversation);
}

// Numbers as doubles on both sides: the platform's parser keeps large integers exactly.
bool sameValue(const chatjson::Value &value, const QJsonValue &reference)
{
    // Containers are tested first and each branch returns, so a mismatch of kind fails at the
    // first test that recognises the chat reader's value.
    if (value.isObject()) {
        if (!reference.isObject())
            return false;
        const QJsonObject object = reference.toObject();
        QStringList keys;
        // Values are fetched by key, not taken from the member, so with a repeated key the lookup
        // must settle on the same occurrence Qt keeps.
        for (const auto &[key, member] : value.members()) {
            keys.append(key);
            if (!object.contains(key) || !sameValue(value[std::string_view(key.toStdString())], object.value(key)))
                return false;
        }
        // The loop proves that Qt has every key listed here; equal counts then rule out extra keys
        // on Qt's side. For {"a":1,"a":1} the list a, a shrinks to one key, matching Qt's single
        // entry.
        keys.removeDuplicates();
        return keys.size() == object.size();
    }
    if (value.isArray()) {
        const QList<chatjson::Value> elements = value.elements();
        const QJsonArray array = reference.toArray();
        // toArray gives an empty array for any other kind, so without the isArray test an empty
        // list would match a null.
        if (!reference.isArray() || array.size() != elements.size())
            return false;
        for (qsizetype index = 0; index < elements.size(); ++index)
            if (!sameValue(elements.at(index), array.at(index)))
                return false;
        return true;
    }
    if (const std::optional<QString> text = value.string())
        return reference.isString() && reference.toString() == *text;
    if (const std::optional<double> number = value.number())
        return reference.isDouble() && reference.toDouble() == *number;
    if (value.isNull())
        return reference.isNull();
    // Only a boolean is left once the other kinds have returned.
    return reference.isBool() && reference.toBool() == value.isTrue();
}

// The check runs one way: the chat reader may refuse what Qt accepts, but must not accept what Qt
// refuses.
void compareParsers(const QByteArray &bytes)
{
    const std::optional<chatjson::Document> document = chatjson::Document::parse(bytes);
    if (!document)
        return;
    QJsonParseError error;
    const QJsonDocument reference = QJsonDocument::fromJson(bytes, &error);
    // This has to precede the comparison: a failed parse leaves a null document, whose root would
    // read as an empty object and match a chat reading of {}.
    fuzz::require(error.error == QJsonParseError::NoError, "a document only the chat reader takes");
    const QJsonValue root = reference.isArray() ? QJsonValue(reference.array()) : QJsonValue(reference.object());
    fuzz::require(sameValue(document->root(), root), "a document read differently");
}

} // namespace

VELMORA_FUZZ_TARGET(const uint8_t *data, size_t size)
{
    static const fuzz::Reader readers[] = { renderExport, scanText, readPasted, compareParsers };
    return fuzz::pickReader(data, size, readers);
}
