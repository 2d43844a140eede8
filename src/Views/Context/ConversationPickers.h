#pragma once

#include "Context/AIDialogImport.h"
#include "Models/Persistence/ChatArchiveEntry.h"
#include "Views/ThemedWidgets.h"

#include <QDialog>
#include <QList>

#include <functional>
#include <memory>

class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace velmora {

class ChatArchiveSearch;
class ContextFacade;
class StyledButton;

// A column of picker rows inside a scroll area, made a page at a time as the list scrolls near
// its end, so a long export or archive does not build every row up front.
class LazyRowList final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LazyRowList)

public:
    using MakeRow = std::function<QWidget *(qsizetype index, QWidget *parent)>;

    LazyRowList(int spacing, QWidget *parent = nullptr);
    ~LazyRowList() override;

    // Drops the rows and shows the first page of `count` rows made by `make`.
    void reset(qsizetype count, MakeRow make);
    qsizetype builtRows() const;
    QScrollArea *scrollArea() const { return m_scroll; }

private:
    void buildMore();

    QScrollArea *m_scroll;
    QVBoxLayout *m_rows;
    MakeRow m_make;
    qsizetype m_count = 0;
};

// Asks which conversation of a just imported chat export to attach; shown while the store holds
// a pending choice. Picking one attaches it alone; Cancel, or closing the sheet, attaches none.
class AIDialogPicker final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AIDialogPicker)

public:
    explicit AIDialogPicker(ContextFacade &context, QWidget *parent = nullptr);
    ~AIDialogPicker() override;

    LazyRowList *list() const { return m_list; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();

    ContextFacade &m_context;
    QList<AIDialogImport::Conversation> m_shown;
    LazyRowList *m_list;
    Notifiers m_notifiers;
};

// Finds one chat of the archive by a search and attaches it to the call.
class ChatArchivePicker final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChatArchivePicker)

public:
    explicit ChatArchivePicker(ContextFacade &context, QWidget *parent = nullptr);
    ~ChatArchivePicker() override;

    QLineEdit *searchField() const { return m_field; }
    LazyRowList *list() const { return m_list; }
    ChatArchiveSearch &search() const { return *m_search; }
    // The empty state's line and hint, while it is shown.
    ThemedLabel *emptyLine() const { return m_emptyLine; }
    ThemedLabel *emptyHint() const { return m_emptyHint; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void showRows();

    ContextFacade &m_context;
    std::unique_ptr<ChatArchiveSearch> m_search;
    QLineEdit *m_field;
    QStackedWidget *m_pages;
    LazyRowList *m_list;
    ThemedLabel *m_emptyLine;
    ThemedLabel *m_emptyHint;
    Notifiers m_notifiers;
};

} // namespace velmora
