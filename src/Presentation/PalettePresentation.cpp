/*
 * Builds the rows of a searchable palette and the arithmetic for a selection within them. groups()
 * makes the fixed and prompt rows, then filters them by comparing titles and query through the
 * same searchKey() folding. flattened() turns its result into the single list that indexOf(),
 * movedSelection(), defaultRow() and counterText() count in, so an index has meaning only for the
 * list it was taken from. No state is kept between calls: the caller holds the selection, and the
 * functions that take one clamp it, since a narrower query can leave it past the end.
 */
#include "PalettePresentation.h"

#include "Presentation/WalkthroughSteps.h"

#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::PalettePresentation {

namespace {

Item row(const QString &id, const QString &title, std::optional<QString> subtitle, Action action)
{
    return Item { id, title, std::move(subtitle), std::move(action) };
}

// A prompt row's id: "prompt-" and the prompt's id, or, when that is taken already (stored
// prompts may share an id, or reuse a built-in one), the first free "~2", "~3", … after it.
QString uniqueRowID(const QString &promptID, QSet<QString> &taken)
{
    // The prefix keeps prompt rows apart from the fixed "go-" and "do-" rows, whatever a prompt's
    // own id is.
    const QString base = u"prompt-"_s + promptID;
    QString id = base;
    // With "prompt-a" and "prompt-a~2" taken, a third "a" becomes "prompt-a~3". The suffix goes on
    // the base each time, so it never piles up as "~2~3".
    for (int suffix = 2; taken.contains(id); ++suffix)
        id = base + u'~' + QString::number(suffix);
    taken.insert(id);
    return id;
}

bool isTrimmed(QChar character)
{
    // Spaces (any width, no-break included) and tabs; line breaks are not trimmed.
    return character == u'\t' || character.category() == QChar::Separator_Space;
}

} // namespace

QString trimmedQuery(const QString &query)
{
    qsizetype begin = 0;
    qsizetype end = query.size();
    while (begin < end && isTrimmed(query.at(begin)))
        ++begin;
    // The bound is `begin`, not 0: for a query of blanks only, both ends meet and the result is
    // empty, which groups() reads as no query.
    while (end > begin && isTrimmed(query.at(end - 1)))
        --end;
    return query.mid(begin, end - begin);
}

QString searchKey(const QString &text)
{
    // Folded before decomposing, so what folding produces loses its marks too, and again after,
    // for capitals that only decomposing frees of their marks ("İ" is "I" and a dot).
    const QString decomposed = text.toCaseFolded().normalized(QString::NormalizationForm_KD);
    QString key;
    key.reserve(decomposed.size());
    for (const QChar character : decomposed) {
        // Categories are read per UTF-16 unit, so both halves of a surrogate pair take the default
        // branch and are kept.
        switch (character.category()) {
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
            break;
        default:
            key.append(character);
        }
    }
    return key.toCaseFolded();
}

QList<Group> groups(const QList<QuickPrompt> &prompts, const QString &query)
{
    QList<Group> built {
        Group { u"go"_s, u"Go"_s,
            {
                row(u"go-prepare"_s, u"Home"_s, u"today, recent calls, account"_s, Actions::Go { AppScreen::prepare }),
                row(u"go-live"_s, u"Live"_s, std::nullopt, Actions::Go { AppScreen::live }),
                row(u"go-context"_s, u"Context"_s, std::nullopt, Actions::Go { AppScreen::context }),
                row(u"go-apps"_s, u"Connected apps"_s, std::nullopt, Actions::Go { AppScreen::apps }),
            } },
        Group { u"do"_s, u"Do"_s,
            {
                row(u"do-walkthrough"_s, u"Explain the panels"_s, walkthroughSubtitle(WalkthroughSteps::all()),
                    Actions::ExplainPanels {}),
                row(u"do-recap"_s, u"Open the recap"_s, u"what this call produced"_s, Actions::OpenRecap {}),
                row(u"do-context"_s, u"Add context"_s, u"documents the model may quote"_s,
                    Actions::Go { AppScreen::context }),
                row(u"do-settings"_s, u"Settings"_s, u"transcription engine, language, model"_s,
                    Actions::OpenSettings {}),
            } },
        Group { u"ask"_s, u"Ask"_s, {} },
    };
    // Filled in prompt order, so among prompts sharing an id the first keeps the plain row id and
    // later ones get suffixes. Reordering them can therefore change which row an id finds.
    QSet<QString> taken;
    for (const QuickPrompt &prompt : prompts) {
        // Relies on Ask being the last group built above; a group added after it would receive the
        // prompts instead.
        built.last().items.append(row(uniqueRowID(prompt.id, taken), prompt.title,
            prompt.tooltip.isEmpty() ? std::nullopt : std::optional(prompt.tooltip), Actions::RunPrompt { prompt }));
    }

    const QString trimmed = trimmedQuery(query);
    // Returns before the filter, which would drop an Ask group without prompts.
    if (trimmed.isEmpty())
        return built;

    // Folded once here, while each title is folded as it is tested: "CAFÉ" becomes "cafe" and
    // finds a title with "Café" in it.
    const QString needle = searchKey(trimmed);
    QList<Group> kept;
    for (Group &group : built) {
        group.items.removeIf([&](const Item &item) { return !searchKey(item.title).contains(needle); });
        if (!group.items.isEmpty())
            kept.append(std::move(group));
    }
    if (kept.isEmpty()) {
        // Uses the trimmed query rather than the needle, so the row shows and hands over the
        // user's own capitals and accents.
        kept.append(Group { u"freeform"_s, u"Ask the assistant"_s,
            { row(u"freeform"_s, u"Ask: “"_s + trimmed + u"”"_s,
                u"sends to the composer with the transcript behind it"_s, Actions::Ask { trimmed }) } });
    }
    return kept;
}

QString walkthroughSubtitle(const QList<WalkthroughStep> &steps)
{
    static const QString words[]
        = { u"no"_s, u"one"_s, u"two"_s, u"three"_s, u"four"_s, u"five"_s, u"six"_s, u"seven"_s };
    const qsizetype count = steps.size();
    // The words cover 0 to 7, each at the index of its own value; from 8 on the digits are used,
    // as in "8 panels". The bound follows the array's size, so appending the next word is enough
    // to extend it.
    const QString number = count < qsizetype(std::size(words)) ? words[count] : QString::number(count);
    return number + u" panel"_s + (count == 1 ? QString() : u"s"_s) + u", one job each"_s;
}

QList<Item> flattened(const QList<Group> &groups)
{
    QList<Item> rows;
    for (const Group &group : groups)
        rows.append(group.items);
    return rows;
}

qsizetype indexOf(const QList<Item> &rows, const QString &id)
{
    const auto found = std::find_if(rows.begin(), rows.end(), [&](const Item &item) { return item.id == id; });
    return found == rows.end() ? -1 : qsizetype(found - rows.begin());
}

qsizetype movedSelection(qsizetype selection, qsizetype delta, qsizetype count)
{
    if (count <= 0)
        return 0;
    // With 5 rows, moving by 1 from 4 stays at 4, and moving by -10 from 3 gives 0.
    return std::clamp(selection + delta, qsizetype(0), count - 1);
}

std::optional<Item> defaultRow(const QList<Item> &rows, qsizetype selection)
{
    if (rows.isEmpty())
        return std::nullopt;
    return rows.at(std::clamp(selection, qsizetype(0), rows.size() - 1));
}

QString counterText(qsizetype selection, qsizetype count)
{
    if (count <= 0)
        return {};
    // Clamped the same way as in defaultRow(), so the number names the row that would run:
    // selection 7 of 3 rows reads "3 of 3".
    return u"%1 of %2"_s.arg(std::clamp(selection, qsizetype(0), count - 1) + 1).arg(count);
}

} // namespace velmora::PalettePresentation
