#pragma once

#include "Presentation/ContextFacade.h"
#include "Presentation/ContextSourceKinds.h"
#include "Presentation/ContextToolbarMenus.h"
#include "Views/ThemedWidgets.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QMenu;
class QMessageBox;

namespace velmora {

class ActivitySpinner;
class StyledButton;

// The row at the top of the call context panel: the "Add" menu with every way of attaching a
// source, the calendar preparation button, a spinner while an import runs, and the "Sets" menu
// that saves, applies and deletes context sets. It keeps no data: each entry either calls the
// facade or asks the panel, by a signal, to present a picker or sheet. Both menus are built as
// they open, from what the store holds that moment.
class ContextPanelToolbar final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ContextPanelToolbar)

public:
    explicit ContextPanelToolbar(ContextFacade &context, QWidget *parent = nullptr);
    ~ContextPanelToolbar() override;

    StyledButton *addButton() const { return m_add; }
    StyledButton *setsButton() const { return m_sets; }
    StyledButton *prepareButton() const { return m_prepare; }
    ActivitySpinner *spinner() const { return m_spinner; }
    QMenu *addMenu() const { return m_addMenu; }
    QMenu *setsMenu() const { return m_setsMenu; }
    // Rebuild the menus as opening them would.
    void rebuildAddMenu();
    void rebuildSetsMenu();
    // The confirmation shown, while one is.
    QMessageBox *confirmation() const;

    // The set waiting for its replace or delete confirmation.
    const std::optional<ContextToolbarMenus::SetRow> &pendingApplySet() const { return m_pendingApply; }
    const std::optional<ContextToolbarMenus::SetRow> &pendingDeleteSet() const { return m_pendingDelete; }
    void applySet(const ContextToolbarMenus::SetRow &set);
    void deleteSet(const ContextToolbarMenus::SetRow &set);

Q_SIGNALS:
    void importerRequested(velmora::SourceImporterMode mode);
    void linkSheetRequested(velmora::SourceKind kind);
    void chatArchiveRequested();
    void connectorImportRequested(const QString &serverID);
    void saveSetRequested();
    // The preparation sheet, with the lease taken for it (empty when none could be).
    void prepareRequested(const velmora::GoogleActionLease &lease);
    // The settings window, on the tab the facade just selected.
    void settingsRequested();

protected:
    void changeEvent(QEvent *event) override;

private:
    void followBusy();
    void choose(const ContextToolbarMenus::Entry &entry);
    void pressPrepare();
    QMessageBox *confirm(const QString &title, const QString &message, const QString &confirmText, bool destructive,
        std::function<void()> onConfirm, std::function<void()> onClose);
    // Sheets and confirmations belong to the main window, not to the panel's popup.
    QWidget *sheetParent() const;

    ContextFacade &m_context;
    StyledButton *m_add;
    StyledButton *m_prepare;
    ActivitySpinner *m_spinner;
    StyledButton *m_sets;
    QMenu *m_addMenu;
    QMenu *m_setsMenu;
    std::optional<ContextToolbarMenus::SetRow> m_pendingApply;
    std::optional<ContextToolbarMenus::SetRow> m_pendingDelete;
    QPointer<QMessageBox> m_confirmation;
    Notifiers m_notifiers;
};

// The window a sheet of `widget` is shown over: its own, unless that is a popup, whose owner's
// window it is then.
QWidget *sheetHostOf(QWidget *widget);

} // namespace velmora
