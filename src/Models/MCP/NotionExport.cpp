/*
 * Turns an assistant answer into a Notion page: one function chooses the tool, one writes the
 * markdown and one shapes the arguments to the chosen tool's schema. Nothing is sent from here,
 * and the functions share no state. A missing tool or an unsuitable schema comes back as none,
 * which callers must handle.
 */
#include "NotionExport.h"

#include "Models/AIExchange.h"
#include "Platform/Text/UnicodeText.h"

#include <QJsonArray>
#include <QLocale>

using namespace Qt::StringLiterals;

namespace velmora::NotionExport {

std::optional<MCPTool> pickCreateTool(const QList<MCPTool> &tools)
{
    static const QStringList preferred { u"notion-create-pages"_s, u"create-pages"_s, u"create_pages"_s,
        u"notion-create-page"_s, u"create-page"_s, u"create_page"_s };
    // Names drive the outer loop, so preference beats list order: given create_page and then
    // notion-create-pages, the second is picked.
    for (const QString &name : preferred)
        for (const MCPTool &tool : tools)
            if (tool.name == name)
                return tool;
    for (const MCPTool &tool : tools) {
        const QString lowered = text::lowercased(tool.name);
        if (lowered.contains(u"create"_s) && lowered.contains(u"page"_s))
            return tool;
    }
    return std::nullopt;
}

QString markdown(const QString &title, const QDateTime &date, const QString &prompt, const QString &answer,
    const QStringList &blindSpots, const QList<AIExchange> &earlierExchanges)
{
    // The C locale keeps the month name English whatever the user's locale.
    const QString day = QLocale::c().toString(date.toLocalTime().date(), u"d MMMM yyyy"_s);
    QString page = u"# "_s + title + u"\n\n_Brindove assistant export · "_s + day + u"_\n\n"_s;
    for (const AIExchange &exchange : earlierExchanges) {
        const QString earlierPrompt = text::trimmed(exchange.prompt);
        if (!earlierPrompt.isEmpty())
            page += u"## Prompt\n\n"_s + earlierPrompt + u"\n\n"_s;
        // Unlike the prompt, the answer section is written even when its text is empty.
        page += u"## Answer\n\n"_s + text::trimmed(exchange.answer) + u"\n\n"_s;
    }
    const QString currentPrompt = text::trimmed(prompt);
    // The stored placeholder sentence counts as no prompt; the comparison is exact, so its wording
    // must stay the same as where it is saved.
    if (!currentPrompt.isEmpty() && currentPrompt != u"Prompt unavailable for this older saved answer."_s)
        page += u"## Prompt\n\n"_s + currentPrompt + u"\n\n"_s;
    page += u"## Assistant answer\n\n"_s + text::trimmed(answer) + u"\n\n"_s;
    if (!blindSpots.isEmpty()) {
        QStringList lines;
        for (const QString &spot : blindSpots)
            lines.append(u"- "_s + spot);
        page += u"## Ridav uzivu\n\n"_s + lines.join(u'\n') + u"\n"_s;
    }
    return page;
}

std::optional<QJsonObject> arguments(const QString &title, const QString &content, const MCPTool &tool)
{
    // Tested first, so "pages" wins even if the schema also has a title argument.
    if (tool.hasArgument(u"pages"_s)) {
        const QJsonObject page { { u"properties"_s, QJsonObject { { u"title"_s, title } } },
            { u"content"_s, content } };
        return QJsonObject { { u"pages"_s, QJsonArray { page } } };
    }
    const std::optional<QString> titleKey = tool.stringArgumentKey({ u"title"_s, u"name"_s });
    if (!titleKey)
        return std::nullopt;
    // A tool that takes only a title would make an empty page of the answer: refused instead.
    const QJsonObject properties = tool.schemaProperties().value_or(QJsonObject());
    // The first match wins: a schema with "name", "text" and "body" gets the title under "name"
    // and the content under "body".
    for (const QString &key : { u"content"_s, u"body"_s, u"markdown"_s, u"text"_s })
        if (properties.contains(key))
            return QJsonObject { { *titleKey, title }, { key, content } };
    return std::nullopt;
}

} // namespace velmora::NotionExport
