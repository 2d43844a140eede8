/*
 * Joins the key store's state for each slot with the facade's own record of running work into the
 * rows that views show, and runs saves and removals as tasks. Both inputs meet in refresh(), which
 * rebuilds the whole list, so a change to m_work shows only once it has been called. A command
 * marks its row busy, publishes, awaits the store, records the outcome and publishes again before
 * it emits its finished signal. A row number indexes both m_work and ProviderKeySlot::all(), so
 * the two must keep the same length and order.
 */
#include "Presentation/ProviderKeysFacade.h"

#include "ChangeCoalescer.h"
#include "Config/ProviderKeyStore.h"
#include "Platform/Async.h"
#include "Platform/PlatformWording.h"

using namespace Qt::StringLiterals;

namespace velmora {

namespace ProviderKeyRowText {

// The order of the tests is the priority. A refusal hides everything else, so a saved row whose
// replacement was refused shows the refusal and not "Saved"; running work likewise hides the saved
// state.
QString caption(const ProviderKeyRow &row)
{
    if (!row.message.isEmpty())
        return row.message;
    if (!row.known)
        return u"Checking "_s + PlatformWording::keyring() + u"…"_s;
    switch (row.work) {
    case ProviderKeyRow::Work::saving:
        return u"Saving to "_s + PlatformWording::keyring() + u"…"_s;
    case ProviderKeyRow::Work::removing:
        return u"Removing from "_s + PlatformWording::keyring() + u"…"_s;
    case ProviderKeyRow::Work::idle:
        break;
    }
    if (row.saved)
        return u"Saved"_s;
    if (row.unreadable)
        return u"Not known: "_s + PlatformWording::keyring() + u" could not be read"_s;
    return u"Not set"_s;
}

bool captionIsError(const ProviderKeyRow &row)
{
    return !row.message.isEmpty();
}

QString placeholder(const ProviderKeyRow &row)
{
    return row.saved ? u"Paste a new key"_s : u"Paste your API key"_s;
}

QString saveTitle(const ProviderKeyRow &row)
{
    return row.work == ProviderKeyRow::Work::saving ? u"Saving…"_s : u"Save"_s;
}

QString removeTitle(const ProviderKeyRow &row)
{
    return row.work == ProviderKeyRow::Work::removing ? u"Removing…"_s : u"Remove"_s;
}

// Text of blanks only counts as empty. A row that already has a key can be saved again, which
// replaces it.
bool canSave(const ProviderKeyRow &row, const QString &typed)
{
    return row.known && !row.isWorking() && !typed.trimmed().isEmpty();
}

bool canRemove(const ProviderKeyRow &row)
{
    // An unreadable key has `saved` false but can still be removed.
    return row.known && !row.isWorking() && (row.saved || row.unreadable);
}

} // namespace ProviderKeyRowText

ProviderKeysFacade::ProviderKeysFacade(AppState &, QObject *parent)
    : ProviderKeysFacade(ProviderKeyStore::shared(), parent)
{ }

ProviderKeysFacade::ProviderKeysFacade(ProviderKeyStore &keys, QObject *parent)
    : QObject(parent)
    , m_keys(keys)
    , m_work(ProviderKeySlot::all().size())
    , m_tasks(std::make_unique<TaskScope>())
{
    // The store tells of the launch read and of changes from any thread; the rows follow on this one.
    connect(&m_keys, &ProviderKeyStore::changed, this, [this] { refresh(); });
    // The signal reports later changes only, so the rows are filled once here; m_work already has
    // an idle entry for each slot by now.
    refresh();
}

ProviderKeysFacade::~ProviderKeysFacade()
{
    // The task bodies use `this`. Members die in reverse order, m_rows before m_tasks, so the
    // scope is closed here while both still exist.
    m_tasks->close();
}

int ProviderKeysFacade::assemblyAIRow()
{
    // A slot that is not in the list gives -1, which isValidRow() rejects.
    return int(ProviderKeySlot::all().indexOf(ProviderKeySlot::assemblyAI()));
}

int ProviderKeysFacade::modelProviderRowCount()
{
    return int(ProviderKeySlot::modelProviders().size());
}

bool ProviderKeysFacade::isValidRow(int row) const
{
    return row >= 0 && row < m_work.size();
}

void ProviderKeysFacade::refresh()
{
    const QList<ProviderKeySlot> slots = ProviderKeySlot::all();
    QList<ProviderKeyRow> rows;
    rows.reserve(slots.size());
    for (qsizetype index = 0; index < slots.size(); ++index) {
        const ProviderKeySlot &slot = slots[index];
        const ProviderKeyState state = m_keys.state(slot);
        ProviderKeyRow row;
        row.id = slot.provider ? slot.provider->rawValue() : u"assemblyAI"_s;
        row.name = slot.displayName();
        // A slot whose state is settled before the whole read has ended counts as known at once.
        row.known = m_keys.isLoaded() || state != ProviderKeyState::unknown;
        row.saved = state == ProviderKeyState::saved;
        row.unreadable = state == ProviderKeyState::unreadable;
        row.work = m_work[index].work;
        row.message = m_work[index].message;
        rows.append(row);
    }
    PropertyBatch batch;
    batch.set(m_rows, rows);
}

void ProviderKeysFacade::save(int row, const QString &typed)
{
    // A command for a busy row is dropped without a finished signal, so a row has at most one
    // task; other rows can work meanwhile.
    if (!isValidRow(row) || m_work[row].work != ProviderKeyRow::Work::idle)
        return;
    // A refused key never reaches the worker: the message shows at once.
    if (const ProviderKeyStore::Validated checked = ProviderKeyStore::validated(typed); !checked.error.isEmpty()) {
        m_work[row].message = checked.error;
        refresh();
        Q_EMIT saveFinished(row, false);
        return;
    }
    // The empty message clears an earlier refusal, which caption() would otherwise show in place
    // of the progress text.
    m_work[row] = { ProviderKeyRow::Work::saving, {} };
    refresh();
    const ProviderKeySlot slot = ProviderKeySlot::all()[row];
    // The captures are copies because the work goes on after save() has returned and `typed`
    // refers to the caller's string.
    m_tasks->spawn([this, row, slot, typed](TaskContext context) -> QCoro::Task<void> {
        const ProviderKeyChange change = co_await m_keys.save(context, slot, typed);
        // The row is idle and published before the signal, so a handler sees the final state and
        // may start the next command on it.
        m_work[row] = { ProviderKeyRow::Work::idle, change.done ? QString() : change.message };
        refresh();
        Q_EMIT saveFinished(row, change.done);
    });
}

void ProviderKeysFacade::remove(int row)
{
    if (!isValidRow(row) || m_work[row].work != ProviderKeyRow::Work::idle)
        return;
    m_work[row] = { ProviderKeyRow::Work::removing, {} };
    refresh();
    const ProviderKeySlot slot = ProviderKeySlot::all()[row];
    m_tasks->spawn([this, row, slot](TaskContext context) -> QCoro::Task<void> {
        const ProviderKeyChange change = co_await m_keys.remove(context, slot);
        // A failed removal leaves the row idle with the store's message, so remove() accepts it
        // again.
        m_work[row] = { ProviderKeyRow::Work::idle, change.done ? QString() : change.message };
        refresh();
        Q_EMIT removeFinished(row, change.done);
    });
}

} // namespace velmora

#include "moc_ProviderKeysFacade.cpp"
