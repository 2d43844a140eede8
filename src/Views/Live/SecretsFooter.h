#pragma once

#include "Views/ThemedWidgets.h"

#include <QFrame>
#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace velmora {

class RedactionFacade;
class StyledButton;

// The breakdown of the removed secrets by kind, under its heading and over the note that the
// transcript keeps every word. A popup under the footer's bar; the screenshots lay it out inline.
class SecretsBreakdown final : public QFrame
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SecretsBreakdown)

public:
    static constexpr int popoverWidth = 250;

    SecretsBreakdown(RedactionFacade &redactions, QWidget *parent, Qt::WindowFlags flags = Qt::Popup);
    ~SecretsBreakdown() override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void follow();

    RedactionFacade &m_redactions;
    QVBoxLayout *m_rows;
    Notifiers m_notifiers;
};

// One line at the foot of the live call saying how many secrets were taken out of the prompts
// sent to the model since the recording began, with "see them" opening the breakdown by kind.
// Draws nothing, and takes no room, until something was removed.
class SecretsFooter final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SecretsFooter)

public:
    // The bar's fixed height.
    static constexpr int barHeight = 34;

    explicit SecretsFooter(RedactionFacade &redactions, QWidget *parent = nullptr);
    ~SecretsFooter() override;

    // Opens the breakdown under the bar, as "see them" does.
    void showBreakdown();
    // The breakdown while it is open.
    QWidget *breakdown() const { return m_breakdown.data(); }

private:
    void follow();

    RedactionFacade &m_redactions;
    ThemedLabel *m_line;
    StyledButton *m_seeThem;
    bool m_hiddenWhileEmpty = false;
    // Cleared by itself when the popup closes.
    QPointer<SecretsBreakdown> m_breakdown;
    Notifiers m_notifiers;
};

} // namespace velmora
