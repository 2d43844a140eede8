#pragma once

#include <QList>
#include <QObject>
#include <QProperty>
#include <QString>

#include <memory>

namespace velmora {

class AppState;
class ProviderKeyStore;
class TaskScope;

// One API key row: whose key it is and what the row shows. The key itself is never here.
struct ProviderKeyRow
{
    enum class Work { idle, saving, removing };

    QString id; // the provider's raw value ("openAI", ...), or "assemblyAI"
    QString name; // "OpenAI", ..., "AssemblyAI"
    bool known = false; // the launch read of the keyring has ended
    bool saved = false;
    bool unreadable = false; // the keyring could not be read at launch
    Work work = Work::idle;
    QString message; // why the last save or removal was refused; empty after one that worked

    bool isWorking() const { return work != Work::idle; }
    friend bool operator==(const ProviderKeyRow &, const ProviderKeyRow &) = default;
};

// The texts and states of a key row, decided here so that views only show them.
namespace ProviderKeyRowText {
// The row's caption: the refusal, else what is saved.
QString caption(const ProviderKeyRow &row);
// Whether the caption is a refusal (shown in the danger colour).
bool captionIsError(const ProviderKeyRow &row);
QString placeholder(const ProviderKeyRow &row);
QString saveTitle(const ProviderKeyRow &row); // "Save", "Saving…"
QString removeTitle(const ProviderKeyRow &row); // "Remove", "Removing…"
bool canSave(const ProviderKeyRow &row, const QString &typed);
bool canRemove(const ProviderKeyRow &row);
} // namespace ProviderKeyRowText

// The API keys of the direct model providers and the speech service: which are saved, and the
// commands that save or remove one. Rows are in ProviderKeySlot::all() order: the seven cloud
// providers, then AssemblyAI. Keyring work runs in tasks the facade owns, off the main thread.
class ProviderKeysFacade final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<ProviderKeyRow> rows READ rows NOTIFY rowsChanged BINDABLE bindableRows)

public:
    // Over the app's key store.
    explicit ProviderKeysFacade(AppState &store, QObject *parent = nullptr);
    explicit ProviderKeysFacade(ProviderKeyStore &keys, QObject *parent = nullptr);
    ~ProviderKeysFacade() override;

    QList<ProviderKeyRow> rows() const { return m_rows.value(); }
    QBindable<QList<ProviderKeyRow>> bindableRows() const { return &m_rows; }
    // The row of the speech service's key.
    static int assemblyAIRow();
    static int modelProviderRowCount();

public Q_SLOTS:
    // Saves the typed key of a row; a refusal becomes the row's message and keeps nothing.
    void save(int row, const QString &typed);
    void remove(int row);

Q_SIGNALS:
    void rowsChanged();
    // A save of the row ended: `saved` false when it was refused (the typed text stays).
    void saveFinished(int row, bool saved);
    void removeFinished(int row, bool removed);

private:
    void refresh();
    bool isValidRow(int row) const;

    struct RowWork
    {
        ProviderKeyRow::Work work = ProviderKeyRow::Work::idle;
        QString message;
    };

    ProviderKeyStore &m_keys;
    QList<RowWork> m_work;
    std::unique_ptr<TaskScope> m_tasks;

    Q_OBJECT_BINDABLE_PROPERTY(ProviderKeysFacade, QList<ProviderKeyRow>, m_rows, &ProviderKeysFacade::rowsChanged)
};

} // namespace velmora
