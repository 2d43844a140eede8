#pragma once

#include "Views/ThemedWidgets.h"

#include <QAbstractButton>
#include <QHash>
#include <QPointer>
#include <QUuid>
#include <QWidget>

class QVBoxLayout;

namespace velmora {

class BlindSpotStatusLabel;
class FacilitationNoteCard;
class Presentation;
class RhetoricNoteCard;
class SignInSheet;
class StyledButton;
class SuggestionCard;

// The blind-spot panel: reports the pointer entering and leaving it, so that its pause control
// shows only under the pointer.
class BlindSpotPanelFrame final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BlindSpotPanelFrame)

public:
    explicit BlindSpotPanelFrame(QWidget *parent = nullptr);
    ~BlindSpotPanelFrame() override;

Q_SIGNALS:
    void hoverChanged(bool hovering);

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
};

// The body of the heads-ups block: the blind-spot panel (its title, pause or resume, one status
// line and the cards, the earlier ones folded) or a hint to set a goal; the rhetoric and
// facilitation notes; and the flag that opens the fact-check review. Every action is the store's.
class SignalsSection final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SignalsSection)

public:
    explicit SignalsSection(Presentation &presentation, QWidget *parent = nullptr);
    ~SignalsSection() override;

    BlindSpotPanelFrame *panel() const { return m_panel; }
    ThemedLabel *panelTitle() const { return m_title; }
    ThemedLabel *goalHint() const { return m_goalHint; }
    StyledButton *resumeButton() const { return m_resume; }
    StyledButton *pauseButton() const { return m_pause; }
    BlindSpotStatusLabel *statusLine() const { return m_status; }
    SymbolView *statusIcon() const { return m_statusIcon; }
    QAbstractButton *earlierButton() const { return m_earlier; }
    // The cards as shown, in order.
    QList<SuggestionCard *> cards() const;
    RhetoricNoteCard *rhetoricCard() const { return m_rhetoric; }
    FacilitationNoteCard *facilitationCard() const { return m_facilitation; }
    StyledButton *factCheckFlag() const { return m_factFlag; }
    SignInSheet *signInSheet() const;

private:
    void follow();
    void followCards();
    void followNotes();
    void followHeaderControls();
    void presentSignIn();

    Presentation &m_presentation;
    BlindSpotPanelFrame *m_panel;
    ThemedLabel *m_title;
    StyledButton *m_resume;
    StyledButton *m_pause;
    QWidget *m_statusRow;
    SymbolView *m_statusIcon;
    BlindSpotStatusLabel *m_status;
    QWidget *m_cardsBlock;
    QAbstractButton *m_earlier;
    ThemedLabel *m_earlierText;
    QVBoxLayout *m_cardList;
    // Cards by id, so a redraw keeps each card (and its hover) in place.
    QHash<QUuid, SuggestionCard *> m_cardsByID;
    ThemedLabel *m_goalHint;
    QVBoxLayout *m_notes;
    RhetoricNoteCard *m_rhetoric = nullptr;
    QString m_rhetoricText;
    FacilitationNoteCard *m_facilitation = nullptr;
    QString m_facilitationText;
    StyledButton *m_factFlag;
    QPointer<QWidget> m_signIn;
    bool m_hovering = false;
    bool m_expandedOlder = false;
    bool m_canPause = false;
    bool m_canResume = false;
    Notifiers m_notifiers;
};

} // namespace velmora
