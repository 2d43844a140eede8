/*
 * Lays out a row of buttons with two menus and turns presses into facade calls or signals. Each
 * menu is emptied and refilled on aboutToShow, and its actions carry their own copies of the model
 * rows they act on. Add entries run through choose, which starts work in the facade or emits a
 * signal for a listener to present something. Replacing or deleting a set goes through confirm,
 * which keeps one window-modal dialog at a time and reports by callbacks, while a pending member
 * holds the set until the dialog finishes. Three import properties, watched by notifiers, meet in
 * followBusy.
 */
#include "Views/Context/ContextPanelToolbar.h"

#include "DesignSystem/Icons.h"
#include "DesignSystem/LiveIndicators.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "Presentation/ContextPanelCopy.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr int menuIconSide = 16;
constexpr int prepareSide = 28;
// The small control size, scaled to 0.7.
constexpr int spinnerSide = 11;
constexpr FontToken menuLabelFont { 12, QFont::Medium };

// The ink is resolved and painted into the pixmap here, so an icon keeps the colours of the moment
// it was made and has to be built again after a palette change. An empty symbol gives a null icon,
// which leaves the entry with its text alone.
QIcon menuIcon(const QString &symbol, const QWidget *widget)
{
    if (symbol.isEmpty())
        return {};
    return QIcon(Icons::tinted(symbol, menuIconSide, Theme::ink.resolve(widget), widget->devicePixelRatioF()));
}

// Puts the menu's top left corner at the button's bottom left: for a button 24 high, the point (0,
// 24) in its own coordinates, mapped to the screen. popup returns at once, so the choice arrives
// through the actions' signals.
void popUnder(QMenu *menu, QWidget *button)
{
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
}

} // namespace

// Null gives null, and a popup without a parent is returned as it is, because there is nothing
// further up to show a sheet over.
QWidget *sheetHostOf(QWidget *widget)
{
    QWidget *host = widget ? widget->window() : nullptr;
    // One turn per popup: a widget in a popup opened from another popup climbs twice before it
    // reaches the ordinary window.
    while (host && host->windowType() == Qt::Popup && host->parentWidget())
        host = host->parentWidget()->window();
    return host;
}

ContextPanelToolbar::ContextPanelToolbar(ContextFacade &context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_add(new StyledButton(QuietButtonStyle { true }, u"Add"_s, u"context.toolbar.add"_s, this))
    , m_prepare(new StyledButton(IconButtonStyle { prepareSide }, ContextToolbarMenus::prepareButtonAccessibleName(),
          u"context.toolbar.prepare"_s, this))
    , m_spinner(new ActivitySpinner(spinnerSide, Theme::inkSecondary, this))
    , m_sets(new StyledButton(QuietButtonStyle { false }, u"Sets"_s, u"context.toolbar.sets"_s, this))
    , m_addMenu(new QMenu(this))
    , m_setsMenu(new QMenu(this))
{
    setObjectName(u"context.toolbar"_s);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Space::xs);
    row->addWidget(m_add, 0, Qt::AlignVCenter);
    row->addWidget(m_prepare, 0, Qt::AlignVCenter);
    row->addWidget(m_spinner, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(m_sets, 0, Qt::AlignVCenter);

    m_add->setLabelParts({ .leadingSymbol = u"plus"_s, .leadingSide = 11, .font = menuLabelFont, .spacing = 4 });
    m_sets->setLabelParts(
        { .leadingSymbol = u"square.stack.3d.up"_s, .leadingSide = 11, .font = menuLabelFont, .spacing = 4 });
    m_prepare->setSymbol(u"calendar.badge.plus"_s);
    m_prepare->setToolTip(ContextToolbarMenus::prepareButtonToolTip());
    m_prepare->setAccessibleName(ContextToolbarMenus::prepareButtonAccessibleName());
    m_prepare->setVisible(m_context.eventPrepEnabled());
    m_addMenu->setObjectName(u"context.add"_s);
    m_setsMenu->setObjectName(u"context.sets"_s);
    m_addMenu->setToolTipsVisible(true);

    connect(m_add, &QAbstractButton::clicked, this, [this] { popUnder(m_addMenu, m_add); });
    connect(m_sets, &QAbstractButton::clicked, this, [this] { popUnder(m_setsMenu, m_sets); });
    connect(m_prepare, &QAbstractButton::clicked, this, &ContextPanelToolbar::pressPrepare);
    // What the menus offer follows scopes, connectors and the archive, none of them published
    // here: read as each menu opens.
    connect(m_addMenu, &QMenu::aboutToShow, this, &ContextPanelToolbar::rebuildAddMenu);
    connect(m_setsMenu, &QMenu::aboutToShow, this, &ContextPanelToolbar::rebuildSetsMenu);
    // Qt drops a property callback when its notifier object is destroyed, so the three are kept in
    // a member. The callbacks capture this and must not outlive the toolbar.
    m_notifiers << context.bindableContextImporting().addNotifier([this] { followBusy(); })
                << context.bindableFirefliesImporting().addNotifier([this] { followBusy(); })
                << context.bindableCalendarImporting().addNotifier([this] { followBusy(); });
    // A notifier reports later changes, not the present value, so an import already running is
    // picked up by this first call.
    followBusy();
}

ContextPanelToolbar::~ContextPanelToolbar()
{
    // The dialog's parent is the window, not this row, so it would outlive the toolbar with
    // callbacks into it. It is disconnected first so that nothing it emits while being deleted
    // reaches a half-destroyed object.
    if (m_confirmation) {
        m_confirmation->disconnect(this);
        delete m_confirmation.data();
    }
}

QMessageBox *ContextPanelToolbar::confirmation() const
{
    return m_confirmation;
}

// The spinner answers to any of the three imports, the Add button to the context import alone.
// While just the calendar is importing, the spinner turns and Add can still be pressed.
void ContextPanelToolbar::followBusy()
{
    const bool busy = m_context.contextImporting() || m_context.firefliesImporting() || m_context.calendarImporting();
    m_spinner->setVisible(busy);
    m_add->setEnabled(!m_context.contextImporting());
    // Disabling the button does not close a menu that is already open, so its entries could still
    // be chosen during the import.
    if (m_context.contextImporting())
        m_addMenu->close();
    // No notifier here watches this switch, so it is read again whenever the busy state changes or
    // the Add menu is rebuilt.
    m_prepare->setVisible(m_context.eventPrepEnabled());
}

void ContextPanelToolbar::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The entries' icons are drawn in the scheme's ink.
    if (event->type() == QEvent::PaletteChange && !m_addMenu->actions().isEmpty())
        rebuildAddMenu();
}

void ContextPanelToolbar::rebuildAddMenu()
{
    // The model is a local value built from the facade's inputs of this moment. Nothing in the
    // menu refers back to it after the rebuild.
    const ContextToolbarMenus::AddMenu model = ContextToolbarMenus::addMenu(m_context.addMenuInputs());
    // An entry may be rebuilt from inside its own triggered signal: its action goes later.
    for (QAction *old : m_addMenu->actions()) {
        m_addMenu->removeAction(old);
        old->deleteLater();
    }
    for (const ContextToolbarMenus::Entry &entry : model.entries) {
        if (entry.action == ContextToolbarMenus::Action::divider) {
            m_addMenu->addSeparator();
            continue;
        }
        auto *action = new QAction(menuIcon(entry.symbol, this), entry.title, m_addMenu);
        // Both flags must hold: an entry enabled by itself is still greyed when the menu as a
        // whole is disabled.
        action->setEnabled(entry.enabled && model.enabled);
        if (!entry.toolTip.isEmpty())
            action->setToolTip(entry.toolTip);
        if (!entry.identifier.isEmpty())
            action->setObjectName(entry.identifier);
        // The entry is captured by copy, since the model it comes from is gone by the time the
        // action is triggered.
        connect(action, &QAction::triggered, this, [this, entry] { choose(entry); });
        m_addMenu->addAction(action);
    }
    m_prepare->setVisible(m_context.eventPrepEnabled());
}

void ContextPanelToolbar::rebuildSetsMenu()
{
    const ContextToolbarMenus::SetsMenu model
        = ContextToolbarMenus::setsMenu(m_context.savableContextSourceCount() > 0, m_context.contextSetRows());
    for (QAction *old : m_setsMenu->actions()) {
        m_setsMenu->removeAction(old);
        old->deleteLater();
    }
    QAction *save = m_setsMenu->addAction(u"Save current as set…"_s);
    save->setObjectName(u"context.sets.save"_s);
    save->setEnabled(model.saveEnabled);
    connect(save, &QAction::triggered, this, &ContextPanelToolbar::saveSetRequested);
    // With no saved sets the menu ends at the save entry, without a separator hanging below it.
    if (model.sets.isEmpty())
        return;
    m_setsMenu->addSeparator();
    for (const ContextToolbarMenus::SetRow &set : model.sets) {
        auto *submenu = new QMenu(ContextToolbarMenus::setSubmenuTitle(set), m_setsMenu);
        submenu->setObjectName(u"context.sets.set"_s);
        QAction *apply = submenu->addAction(u"Apply"_s);
        QAction *remove = submenu->addAction(u"Delete"_s);
        // Each submenu action holds its own copy of the row, so it acts on the set it was built
        // for even if the facade's list has changed since.
        connect(apply, &QAction::triggered, this, [this, set] { applySet(set); });
        connect(remove, &QAction::triggered, this, [this, set] { deleteSet(set); });
        m_setsMenu->addMenu(submenu);
    }
}

void ContextPanelToolbar::choose(const ContextToolbarMenus::Entry &entry)
{
    using Action = ContextToolbarMenus::Action;
    switch (entry.action) {
    case Action::files:
        Q_EMIT importerRequested(SourceImporterMode::files);
        return;
    case Action::folder:
        Q_EMIT importerRequested(SourceImporterMode::folder);
        return;
    case Action::link:
        // A link entry without a kind is ignored, because the optional must hold a value before it
        // is dereferenced.
        if (entry.kind)
            Q_EMIT linkSheetRequested(*entry.kind);
        return;
    case Action::chatArchive:
        Q_EMIT chatArchiveRequested();
        return;
    case Action::connector:
        Q_EMIT connectorImportRequested(entry.serverID);
        return;
    case Action::connectApps:
        // The tab is selected before the signal goes out, so a listener that opens the settings
        // straight away finds it already chosen.
        m_context.selectConnectedAppsSettings();
        Q_EMIT settingsRequested();
        return;
    case Action::divider:
        return;
    case Action::fireflies:
        m_context.importFromFireflies();
        return;
    case Action::calendarAgenda:
        m_context.pullAgenda();
        return;
    case Action::prepareEvent:
        // Only with a lease: without one the store has said why and no sheet opens.
        if (const GoogleActionLease lease = m_context.captureGoogleActionLease())
            Q_EMIT prepareRequested(lease);
        return;
    }
}

// Without the calendar scope no lease is asked for and the empty one is emitted. The menu entry
// handled in choose differs: an empty lease there emits nothing.
void ContextPanelToolbar::pressPrepare()
{
    // The button always opens the sheet, with a lease only when one can be taken.
    GoogleActionLease lease;
    if (m_context.googleHasCalendarScope())
        lease = m_context.captureGoogleActionLease();
    Q_EMIT prepareRequested(lease);
}

void ContextPanelToolbar::applySet(const ContextToolbarMenus::SetRow &set)
{
    // When no question is needed the set is applied at once and neither pending member is touched.
    if (!ContextToolbarMenus::applyAsksFirst(m_context.replaceableContextSourceCount() > 0)) {
        m_context.applyContextSet(set.id);
        return;
    }
    // The id is copied because the callback runs after this call has returned, when the row behind
    // the reference may no longer exist. It also frees the callback from the pending member, which
    // the dialog's closing clears.
    const QUuid id = set.id;
    confirm(
        ContextToolbarMenus::replaceTitle(set.name), ContextToolbarMenus::replaceMessage(), u"Replace"_s, false,
        [this, id] { m_context.applyContextSet(id); }, [this] { m_pendingApply.reset(); });
    // Set after confirm, which clears both pending members before it builds its dialog. Assigned
    // earlier, the value would be lost.
    m_pendingApply = set;
}

void ContextPanelToolbar::deleteSet(const ContextToolbarMenus::SetRow &set)
{
    const QUuid id = set.id;
    // The warning counts the events prepared with the set as the dialog is built.
    confirm(
        ContextToolbarMenus::deleteTitle(set.name),
        ContextPanelCopy::deleteSetWarning(m_context.preparedMeetingCount(id)), u"Delete this set"_s, true,
        [this, id] { m_context.deleteContextSet(id); }, [this] { m_pendingDelete.reset(); });
    m_pendingDelete = set;
}

// Returns as soon as the dialog is open. onConfirm runs when the confirming button is clicked,
// onClose however the dialog finishes.
QMessageBox *ContextPanelToolbar::confirm(const QString &title, const QString &message, const QString &confirmText,
    bool destructive, std::function<void()> onConfirm, std::function<void()> onClose)
{
    // A confirmation still open gives way, and its set with it.
    if (m_confirmation) {
        m_confirmation->disconnect(this);
        delete m_confirmation.data();
    }
    // The dialog just deleted was disconnected, so its onClose did not run and the set it was
    // waiting on has to be cleared here.
    m_pendingApply.reset();
    m_pendingDelete.reset();
    auto *dialog = new QMessageBox(sheetParent());
    dialog->setObjectName(u"context.sets.confirm"_s);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setIcon(destructive ? QMessageBox::Warning : QMessageBox::Question);
    // The title carries a set's name, and as plain text a name like <b>x</b> appears letter for
    // letter instead of being read as markup.
    dialog->setTextFormat(Qt::PlainText);
    dialog->setText(title);
    dialog->setInformativeText(message);
    QPushButton *yes
        = dialog->addButton(confirmText, destructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
    yes->setObjectName(u"context.sets.confirm.yes"_s);
    QPushButton *cancel = dialog->addButton(u"Cancel"_s, QMessageBox::RejectRole);
    cancel->setObjectName(u"context.sets.confirm.cancel"_s);
    // Return pressed as the dialog appears lands on Cancel, so replacing or deleting takes a
    // deliberate choice.
    dialog->setDefaultButton(cancel);
    connect(yes, &QAbstractButton::clicked, this, std::move(onConfirm));
    // However it closes, the pending set goes with it, so the dialog never comes back by itself.
    connect(dialog, &QDialog::finished, this, std::move(onClose));
    m_confirmation = dialog;
    dialog->open();
    return dialog;
}

QWidget *ContextPanelToolbar::sheetParent() const
{
    return sheetHostOf(const_cast<ContextPanelToolbar *>(this));
}

} // namespace velmora

#include "moc_ContextPanelToolbar.cpp"
