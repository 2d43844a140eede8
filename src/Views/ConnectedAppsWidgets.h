#pragma once

#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Presentation/ConnectedAppsRules.h"

#include <QWidget>

class QBoxLayout;
class QLabel;

namespace velmora {

class StyledButton;
class SymbolView;
class ThemedLabel;

// A suite card's status title: the look of a row label (a 12 px accent symbol in a 16 px frame,
// the callout type at medium weight) with a symbol that follows the state.
class SuiteStatusLabel final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SuiteStatusLabel)

public:
    explicit SuiteStatusLabel(QWidget *parent = nullptr);
    ~SuiteStatusLabel() override;

    void set(const QString &title, const QString &symbol);
    QString title() const;
    QString symbol() const;

private:
    SymbolView *m_symbol;
    ThemedLabel *m_title;
};

// A symbol before a wrapping caption, both in one colour.
class SymbolCaption final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SymbolCaption)

public:
    SymbolCaption(const QString &symbol, const QString &text, DynamicColor color, QWidget *parent = nullptr);
    ~SymbolCaption() override;

    void setText(const QString &text);
    QString text() const;

private:
    ThemedLabel *m_text;
};

// The sunken strip the service checkboxes sit on: 12 px at the sides, 6 px above and below.
class SunkenStrip final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SunkenStrip)

public:
    explicit SunkenStrip(QWidget *parent = nullptr);
    ~SunkenStrip() override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A suite card's action area: while connecting a spinner, "Connecting…" and Cancel; while
// connected Disconnect; otherwise the suite's own connect control. Identifiers
// "settings.connected." + `suite` + ".cancel" / ".disconnect".
class SuiteActionArea final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SuiteActionArea)

public:
    SuiteActionArea(const QString &suite, QWidget *connectControl, QWidget *parent = nullptr);
    ~SuiteActionArea() override;

    StyledButton *cancelButton() const { return m_cancel; }
    StyledButton *disconnectButton() const { return m_disconnect; }
    void follow(ConnectedAppsRules::SuiteAction action, const ConnectedAppsRules::Control &cancel,
        const ConnectedAppsRules::Control &disconnect);

private:
    QWidget *m_connecting;
    StyledButton *m_cancel;
    StyledButton *m_disconnect;
    QWidget *m_connect;
};

// A suite's card: its status lines stacked on the leading side (2 px apart), its action area
// trailing.
class SettingsRow;
SettingsRow *makeSuiteCard(const QList<QWidget *> &statusLines, SuiteActionArea *actions);

// Puts `text` in `label` and shows the label only while it holds any.
void showText(QLabel *label, const QString &text);

} // namespace velmora
