#pragma once

#include "Presentation/PalettePresentation.h"
#include "Views/ThemedWidgets.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <optional>

class QGraphicsEffect;
class QLabel;
class QLineEdit;
class QScrollArea;
class QVariantAnimation;

namespace velmora {

class CardModifier;
class CommandsFacade;
class NavigationFacade;
class PaletteRow;
class Presentation;

// The keyboard-first sheet over the main window that finds and runs the app's main moves from one
// search field. It covers its parent while the store's palette flag is up, and every opening
// starts from an empty field with the first row selected. The rows come from PalettePresentation;
// the search state (query, keyboard selection, hovered row) is this view's own.
class CommandPalette final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CommandPalette)

public:
    static constexpr int sheetWidth = 560;
    static constexpr int sheetMaximumHeight = 480;

    CommandPalette(Presentation &presentation, const QString &initialQuery, QWidget *parent = nullptr);
    ~CommandPalette() override;

    QString query() const;
    qsizetype selection() const { return m_selection; }
    const std::optional<QString> &hovered() const { return m_hovered; }
    // The rows as shown now, in order.
    const QList<PalettePresentation::Item> &rows() const { return m_rows; }
    // The row drawn for `id`, or null.
    PaletteRow *rowView(const QString &id) const;

Q_SIGNALS:
    // The settings row was chosen; whoever owns the settings window opens it.
    void settingsRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void follow();
    void appear();
    void disappear();
    void rebuild();
    void showSelection();
    void moveSelection(qsizetype delta);
    void runDefault();
    void perform(const PalettePresentation::Action &action);
    void hover(const QString &id, bool entered);
    void setOpacity(double opacity);
    QRect sheetGeometry() const;

    NavigationFacade &m_navigation;
    CommandsFacade &m_commands;
    CardModifier *m_sheet;
    QLineEdit *m_search;
    QScrollArea *m_scroll;
    ThemedLabel *m_counter;
    QVariantAnimation *m_fade;
    QGraphicsEffect *m_shadow = nullptr;
    // The backdrop's and the sheet's share of their full opacity while they fade.
    double m_opacity = 0;
    QList<PalettePresentation::Item> m_rows;
    QList<PaletteRow *> m_rowViews;
    qsizetype m_selection = 0;
    std::optional<QString> m_hovered;
    bool m_open = false;
    // Where keyboard focus was before the palette took it, given back when it closes.
    QPointer<QWidget> m_focusBefore;
    Notifiers m_notifiers;
};

// One row of the palette: its title and one-line subtitle, the accent background and leading bar
// while it is the keyboard selection, the hover colour under the pointer. Never takes focus: the
// keys stay in the search field.
class PaletteRow final : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PaletteRow)

public:
    PaletteRow(const PalettePresentation::Item &item, QWidget *parent = nullptr);
    ~PaletteRow() override;

    const QString &id() const { return m_id; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    bool isHovered() const { return m_hovered; }
    void setHovered(bool hovered);
    QSize sizeHint() const override;

Q_SIGNALS:
    void pointerEntered();
    void pointerLeft();

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QString m_id;
    QString m_title;
    QString m_subtitle;
    bool m_selected = false;
    bool m_hovered = false;
};

} // namespace velmora
