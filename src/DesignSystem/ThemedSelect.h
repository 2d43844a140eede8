#pragma once

#include <QList>
#include <QVariant>
#include <QWidget>

class QMenu;

namespace velmora {

class HoverFade;

// The app's drop-down select: a 280 px themed box with the current choice and a chevron that
// opens a menu of the options, checked at the current one. The caller owns the selection and
// keeps `selectedLabel` in step with it; picking an option only reports it.
class ThemedSelect final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ThemedSelect)

public:
    struct Option
    {
        QString text;
        QVariant value;

        // A line between groups of options: no text, no value.
        static Option divider() { return {}; }
        bool isDivider() const { return text.isEmpty() && !value.isValid(); }
    };

    static constexpr int boxWidth = 280;
    static constexpr int boxMinimumHeight = 30;

    // `title` names the choice (the accessible name); `identifier` becomes the object name.
    ThemedSelect(const QString &title, QVariant selection, const QString &selectedLabel, QList<Option> options,
        const QString &identifier, QWidget *parent = nullptr);
    ~ThemedSelect() override;

    QString title() const { return m_title; }
    QVariant selection() const { return m_selection; }
    void setSelection(const QVariant &selection);
    QString selectedLabel() const { return m_selectedLabel; }
    void setSelectedLabel(const QString &label);
    const QList<Option> &options() const { return m_options; }
    // Takes effect the next time the menu opens; the selection and its label stay as they are.
    void setOptions(QList<Option> options);
    bool isHovering() const;

    // Opens the option menu below the control (what a click, Space, Return or Down does).
    void openMenu();
    // The open menu, while it is open.
    QMenu *menu() const { return m_menu; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    // The user picked an option (the same one again too).
    void selectionChanged(const QVariant &selection);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QString m_title;
    QVariant m_selection;
    QString m_selectedLabel;
    QList<Option> m_options;
    HoverFade *m_hover;
    QMenu *m_menu = nullptr;
};

} // namespace velmora
