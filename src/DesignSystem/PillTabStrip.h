#pragma once

#include <QList>
#include <QVariant>
#include <QWidget>

#include <functional>

class QHBoxLayout;

namespace velmora {

class HoverFade;
class PillButton;

// The segmented tab selector: one pill per tab in a capsule track, the selected one filled with
// the accent. The caller owns the tabs and the selection; pressing a pill reports its tab.
class PillTabStrip final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PillTabStrip)

public:
    using Text = std::function<QString(const QVariant &tab)>;

    // `symbol`, when given, names the freedesktop icon shown before each caption.
    PillTabStrip(QList<QVariant> tabs, QVariant selection, Text title, std::optional<Text> symbol, Text identifier,
        const QString &stripLabel, QWidget *parent = nullptr);
    ~PillTabStrip() override;

    QVariant selection() const { return m_selection; }
    // A selection changed elsewhere moves the accent pill too.
    void setSelection(const QVariant &selection);
    QList<PillButton *> pills() const { return m_pills; }

Q_SIGNALS:
    // A pill was pressed (the selected one again too).
    void selectionChanged(const QVariant &selection);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVariant m_selection;
    QList<PillButton *> m_pills;
};

// One pill of the strip.
class PillButton final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PillButton)

public:
    PillButton(QVariant tab, const QString &title, const QString &symbol, const QString &identifier,
        QWidget *parent = nullptr);
    ~PillButton() override;

    const QVariant &tab() const { return m_tab; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    bool isHovering() const;
    bool hasSymbol() const { return !m_symbol.isEmpty(); }

    QSize sizeHint() const override;

Q_SIGNALS:
    void pressed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QFont captionFont() const;

    QVariant m_tab;
    QString m_title;
    QString m_symbol;
    bool m_selected = false;
    HoverFade *m_hover;
};

} // namespace velmora
