#include "Context/AIDialogImport.h"

#include "Platform/Text/UnicodeText.h"

#include <QStringList>

#include <array>
#include <utility>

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

} // namespace velmora::AIDialogImport
