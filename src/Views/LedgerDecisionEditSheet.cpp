/*
 * Lays out the edit form for a filed ledger decision and ties it to DecisionsFacade through the
 * token of one edit. Saving and cancelling are requests to the facade; its saving and error
 * signals come back through followStore, which updates the save button and the error line. None of
 * the ways out closes the dialog directly. presentWhileEditing watches the facade and supplies the
 * helper in DecisionSheetParts with the current token and a factory for the sheet, so the facade's
 * state decides when one is on screen.
 */
#include "Views/LedgerDecisionEditSheet.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Presentation/DecisionSheetText.h"
#include "Presentation/DecisionsFacade.h"
#include "Views/DecisionSheetParts.h"
#include "Views/FixedWidthSheet.h"
#include "Views/SettingsTextField.h"
#include "Views/ThemedWidgets.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

// Copies the id, the status and the texts out of the decision, so the sheet does not need the
// reference after construction. The facade is held by reference and has to outlive the sheet.
LedgerDecisionEditSheet::LedgerDecisionEditSheet(
    DecisionsFacade &decisions, quint64 editToken, const LedgerDecision &decision, QWidget *parent)
    : QDialog(parent)
    , m_decisions(decisions)
    , m_editToken(editToken)
    , m_id(decision.id)
    , m_statusValue(decision.status)
{
    namespace Parts = DecisionSheetParts;
    setObjectName(u"ledgerEdit.sheet"_s);
    setWindowTitle(DecisionSheetText::ledgerHeading());
    setAccessibleName(DecisionSheetText::ledgerHeading());

    QVBoxLayout *column = Parts::frame(this);
    column->addLayout(Parts::header(DecisionSheetText::ledgerHeading(), DecisionSheetText::ledgerExplanation()));

    auto *fields = new QVBoxLayout;
    fields->setSpacing(Space::s);
    auto *title = new SettingsTextField(
        QString(), Typo::body, Theme::surface, Parts::singleLineHeight, u"ledgerEdit.title"_s, tr("Decision"));
    m_title = title->lineEdit();
    m_title->setText(decision.title);
    fields->addLayout(Parts::labelled(tr("Decision"), title));
    // A missing statement opens as an empty editor; the rationale below is treated the same way.
    auto *statement
        = new SheetTextEditor(decision.statement.value_or(QString()), u"ledgerEdit.statement"_s, tr("Statement"));
    m_statement = statement->editor();
    // The sheet is sized to its content at a fixed width, so it has to be fitted again whenever
    // the editor grows or shrinks.
    connect(statement, &SheetTextEditor::heightChanged, this,
        [this] { fitSheetToWidth(this, DecisionSheetParts::sheetWidth); });
    fields->addLayout(Parts::labelled(tr("Statement"), statement));
    m_status = new StatusSegments(
        DecisionSheetText::ledgerStatuses(), decision.status, u"ledgerEdit.status"_s, tr("Status"));
    fields->addLayout(Parts::labelled(tr("Status"), m_status));
    auto *rationale
        = new SettingsTextField(QString(), Typo::body, Theme::surface, Parts::singleLineHeight, QString(), tr("Why"));
    m_rationale = rationale->lineEdit();
    m_rationale->setText(decision.rationale.value_or(QString()));
    fields->addLayout(Parts::labelled(tr("Why"), rationale));
    column->addLayout(fields);

    m_error = new ThemedLabel(QString(), Typo::caption, Theme::amber);
    m_error->setObjectName(u"ledgerEdit.error"_s);
    m_error->setWordWrap(true);
    column->addWidget(m_error);

    auto *buttons = new QHBoxLayout;
    m_cancel = new StyledButton(QuietButtonStyle { false }, tr("Cancel"), QString());
    m_save = new StyledButton(PrimaryButtonStyle {}, DecisionSheetText::saveTitle(false), u"ledgerEdit.save"_s);
    buttons->addWidget(m_cancel, 0, Qt::AlignVCenter);
    buttons->addStretch();
    buttons->addWidget(m_save, 0, Qt::AlignVCenter);
    column->addLayout(buttons);

    // Whether saving is allowed depends on the title, so each keystroke reevaluates the button.
    connect(m_title, &QLineEdit::textChanged, this, [this] { followStore(); });
    // m_statusValue starts as the decision's own status, so saving without a pick sends that
    // status back unchanged.
    connect(m_status, &StatusSegments::picked, this, [this](const QString &value) { m_statusValue = value; });
    connect(m_cancel, &QAbstractButton::clicked, this, [this] { m_decisions.cancelLedgerDecisionEdit(m_editToken); });
    connect(m_save, &QAbstractButton::clicked, this, [this] {
        // Tests the title and the store's saving state again at the moment of the click, so a save
        // already under way is not started a second time.
        if (!DecisionSheetText::canSave(m_title->text(), m_decisions.ledgerEditSaving()))
            return;
        // As typed: the store decides what an empty statement or rationale files as.
        m_decisions.saveLedgerDecisionEdit(
            m_id, m_title->text(), m_statement->toPlainText(), m_statusValue, m_rationale->text());
    });
    connect(&m_decisions, &DecisionsFacade::ledgerEditSavingChanged, this, [this] { followStore(); });
    connect(&m_decisions, &DecisionsFacade::ledgerEditErrorChanged, this, [this] { followStore(); });

    // Sets the first state of the button and hides the still empty error line, which has to happen
    // before the sheet is fitted at the end.
    followStore();
    m_title->setFocus();
    // Long texts open at their start, not scrolled to the cursor's end.
    for (QLineEdit *line : { m_title, m_rationale })
        line->setCursorPosition(0);
    fitSheetToWidth(this, Parts::sheetWidth);
}

LedgerDecisionEditSheet::~LedgerDecisionEditSheet() = default;

// Runs on every title change and on the store's saving and error signals. It derives everything
// from current values, so repeated calls do no harm.
void LedgerDecisionEditSheet::followStore()
{
    // Only the edit this sheet shows: a store that moved on to another edit says nothing here.
    const bool mine = m_decisions.ledgerEditToken() == m_editToken;
    // With another edit's token in the store, saving reads as false and the error as empty, so
    // that edit's progress never appears here.
    const bool saving = mine && m_decisions.ledgerEditSaving();
    const QString error = mine ? m_decisions.ledgerEditError() : QString();
    m_save->setText(DecisionSheetText::saveTitle(saving));
    m_save->setAccessibleName(DecisionSheetText::saveTitle(saving));
    m_save->setEnabled(DecisionSheetText::canSave(m_title->text(), saving));
    const bool showsError = !error.isEmpty();
    // The second test is true when the visibility is wrong. A new label is not hidden and has no
    // error, so false == false hides it; an error on a hidden label gives true == true and shows
    // it. If text and visibility already match, the sheet is not refitted. isHidden is used
    // because isVisible stays false until the sheet itself is shown.
    if (m_error->text() != error || m_error->isHidden() == showsError) {
        m_error->setText(error);
        m_error->setVisible(showsError);
        fitSheetToWidth(this, DecisionSheetParts::sheetWidth);
    }
}

void LedgerDecisionEditSheet::reject()
{
    // QDialog::reject is deliberately not called, since it would hide the dialog while the store
    // still holds the edit.
    m_decisions.cancelLedgerDecisionEdit(m_editToken);
}

void LedgerDecisionEditSheet::closeEvent(QCloseEvent *event)
{
    // The presenter closes the sheet once the edit has ended.
    event->ignore();
    // The token names the edit to end, so the request is tied to the edit this sheet was opened
    // for.
    m_decisions.cancelLedgerDecisionEdit(m_editToken);
}

void LedgerDecisionEditSheet::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Fills the whole sheet with the canvas colour, resolved at each paint so that it follows the
    // theme in force.
    painter.fillRect(rect(), Theme::canvas.resolve(this));
}

void LedgerDecisionEditSheet::presentWhileEditing(DecisionsFacade &decisions, QWidget *host)
{
    // The first callback reports the open edit's token, or nothing when no edit is open; the
    // second builds a sheet for a given token. The returned function compares nothing here itself
    // and is simply run on each change.
    const std::function<void()> follow = DecisionSheetParts::presentWhileOpen(
        host,
        [&decisions]() -> std::optional<quint64> {
            return decisions.ledgerDecisionEditing() ? std::optional(decisions.ledgerEditToken()) : std::nullopt;
        },
        [&decisions, host](quint64 edit) -> QDialog * {
            return new LedgerDecisionEditSheet(decisions, edit, decisions.editingLedgerDecision(), host);
        });
    // Both signals are needed: when one edit directly replaces another, the editing flag can stay
    // true while only the token changes. Using host as the context ends the connections with it.
    QObject::connect(&decisions, &DecisionsFacade::ledgerDecisionEditingChanged, host, follow);
    QObject::connect(&decisions, &DecisionsFacade::ledgerEditTokenChanged, host, follow);
}

} // namespace velmora

#include "moc_LedgerDecisionEditSheet.cpp"
