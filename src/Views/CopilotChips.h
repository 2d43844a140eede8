#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QDialog;
class QMenu;

namespace velmora {

class ChipFlow;
class CopilotChipsFacade;
class CopilotMenuChip;
class Presentation;

// The copilot block's skill-pack, role and add-counterpart chips, and the counterpart tokens that
// follow the chip row. Each reads and writes the call's prompt settings through a facade.
class ThemeChip final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ThemeChip)

public:
    explicit ThemeChip(Presentation &presentation, QWidget *parent = nullptr);
    ~ThemeChip() override;

    // Filled from the facade each time it opens.
    QMenu *menu() const { return m_menu; }

private:
    void showState();
    void fillMenu();

    CopilotChipsFacade &m_chips;
    CopilotMenuChip *m_button;
    QMenu *m_menu;
};

class RoleChip final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RoleChip)

public:
    explicit RoleChip(Presentation &presentation, QWidget *parent = nullptr);
    ~RoleChip() override;

    // Never shown without positions to choose from, whoever asks.
    void setVisible(bool visible) override;

    QMenu *menu() const { return m_menu; }

private:
    void showState();
    void fillMenu();

    CopilotChipsFacade &m_chips;
    CopilotMenuChip *m_button;
    QMenu *m_menu;
};

class AddCounterpartChip final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AddCounterpartChip)

public:
    explicit AddCounterpartChip(Presentation &presentation, QWidget *parent = nullptr);
    ~AddCounterpartChip() override;

    QMenu *menu() const { return m_menu; }
    // The custom-position dialog while it shows, else none.
    QDialog *customDialog() const { return m_dialog; }
    // "Other specialisation…": an empty field in a dialog that asks for the position.
    void beginCustomPosition();

private:
    void showState();
    void fillMenu();

    CopilotChipsFacade &m_chips;
    CopilotMenuChip *m_button;
    QMenu *m_menu;
    QDialog *m_dialog = nullptr;
    // What was typed in the dialog, kept after it closes.
    QString m_customRole;
};

// One position on the other side of the call, with a button that takes it off.
class CounterpartToken final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CounterpartToken)

public:
    CounterpartToken(const QString &label, std::function<void()> onRemove, QWidget *parent = nullptr);
    ~CounterpartToken() override;

    QString label() const { return m_label; }
    bool isHovering() const { return m_hovering; }

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void setHovering(bool hovering);
    void tintRemoveButton();

    QString m_label;
    std::function<void()> m_onRemove;
    QAbstractButton *m_remove;
    bool m_hovering = false;
};

class CounterpartsTokens final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CounterpartsTokens)

public:
    explicit CounterpartsTokens(Presentation &presentation, QWidget *parent = nullptr);
    ~CounterpartsTokens() override;

    // Never shown while nobody is listed, whoever asks.
    void setVisible(bool visible) override;

private:
    void rebuild();

    CopilotChipsFacade &m_chips;
    ChipFlow *m_flow;
    QStringList m_shown;
};

} // namespace velmora
