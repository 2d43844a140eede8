#pragma once

#include "Views/ThemedWidgets.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QDialog;
class QGraphicsOpacityEffect;
class QMenu;
class QMessageBox;
class QVBoxLayout;
class QVariantAnimation;

namespace velmora {

class FirefliesImportPicker;
class FirefliesPickerFacade;
class HistoryFacade;
class HoverFade;
class HistoryImportCoordinator;
class HistoryImportSheet;
class Presentation;
class SectionLabel;
class StyledButton;

// The way out of a saved call opened from History: starts a new empty call; shown only while
// such a call fills the workspace.
class NewCallButton final : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NewCallButton)

public:
    explicit NewCallButton(Presentation &presentation, QWidget *parent = nullptr);
    ~NewCallButton() override;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void follow();

    HistoryFacade &m_history;
    // Its coming and going fades.
    QGraphicsOpacityEffect *m_opacity;
    QVariantAnimation *m_fade;
    bool m_wanted = false;
    Notifiers m_notifiers;
};

// One saved call of the list: its title and how long ago it started. A click opens it (unless
// disabled); its delete button asks the list to confirm, in every state.
class HistoryRow final : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HistoryRow)

public:
    struct Call
    {
        QUuid id;
        QString displayTitle;
        QDateTime startedAt;
        // Its words are still to be made from its kept audio.
        bool awaitingWords = false;

        bool operator==(const Call &) const = default;
    };
    HistoryRow(const Call &call, bool disabled, bool previewOnly, std::function<void()> onOpen,
        std::function<void()> onDelete, QWidget *parent = nullptr);
    ~HistoryRow() override;

    const Call &call() const { return m_call; }
    bool isDisabled() const { return m_disabled; }
    bool isPreviewOnly() const { return m_previewOnly; }
    bool isHovering() const;
    QAbstractButton *deleteButton() const { return m_delete; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Call m_call;
    bool m_disabled;
    bool m_previewOnly;
    HoverFade *m_hover;
    QAbstractButton *m_delete;
    QGraphicsOpacityEffect *m_deleteOpacity;
};

// The home screen's saved calls: header, actions menu, suggested context, rows, the way to the
// past-call browser, and the drop target for exported history.
class HistorySection final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HistorySection)

public:
    explicit HistorySection(Presentation &presentation, QWidget *parent = nullptr);
    ~HistorySection() override;

    // Opens the import sheet on a new import; with files, on the generic files source with them
    // queued.
    void openHistoryImport(const QList<QUrl> &urls);
    // The open sheets and confirmations, none when closed.
    QDialog *browserSheet() const;
    HistoryImportSheet *importSheet() const;
    FirefliesImportPicker *firefliesPicker() const;
    QMessageBox *confirmation() const;
    QMenu *actionsMenu() const { return m_menu; }
    std::optional<QUuid> initialBrowserSelection() const { return m_initialBrowserSelection; }
    bool isDropTargeted() const { return m_dropTargeted; }

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void follow();
    void rebuildRows();
    void rebuildSuggestions();
    void scheduleRows();
    void fillMenu();
    void showBrowser();
    // Opens the meeting-notes picker and, in the same action, asks for its meetings.
    void showFirefliesPicker();
    void browserRequested();
    void confirmDeletion(const QUuid &id, const QString &storedTitle);
    void confirmClearAll();
    void setDropTargeted(bool targeted);

    Presentation &m_presentation;
    HistoryFacade &m_history;
    ThemedLabel *m_count;
    QAbstractButton *m_newCall;
    QAbstractButton *m_menuButton;
    QMenu *m_menu;
    QWidget *m_suggestions;
    QVBoxLayout *m_suggestionRows;
    QWidget *m_emptyState;
    QVBoxLayout *m_rows;
    QList<HistoryRow *> m_rowWidgets;
    QAbstractButton *m_browserLink;
    ThemedLabel *m_dropCaption;
    bool m_rowsScheduled = false;
    bool m_dropTargeted = false;
    bool m_openBrowserAfterImport = false;
    std::optional<QUuid> m_initialBrowserSelection;
    QPointer<QDialog> m_browser;
    QPointer<HistoryImportSheet> m_importSheet;
    FirefliesPickerFacade *m_fireflies;
    QPointer<FirefliesImportPicker> m_firefliesPicker;
    std::unique_ptr<HistoryImportCoordinator> m_import;
    QPointer<QMessageBox> m_confirmation;
    Notifiers m_notifiers;
};

} // namespace velmora
