/*
 * Builds the dialog that edits a copy of a proposed decision and reports the outcome to the
 * facade. The constructor fills the fields from the copy first and connects their change signals
 * afterwards, so from then on each edit flows from a field into `m_draft`. Confirming, cancelling,
 * Escape and the close button only call the facade, naming the review by `m_reviewID`. The dialog
 * goes away when the facade's change signals run the function that `presentWhileReviewing()`
 * connected to them.
 */
#include "Views/DecisionReviewSheet.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Presentation/DecisionSheetText.h"
#include "Presentation/DecisionsFacade.h"
#include "Views/DecisionSheetParts.h"
#include "Views/FixedWidthSheet.h"
#include "Views/SettingsTextField.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

// `m_startedBlank` is taken from the proposal's title once, so the heading and explanation stay
// the same while the user types a title into a blank draft.
DecisionReviewSheet::DecisionReviewSheet(DecisionsFacade &decisions, quint64 reviewID, const CapturedDecision &proposal,
    DecisionDraftOrigin origin, QWidget *parent)
    : QDialog(parent)
    , m_decisions(decisions)
    , m_reviewID(reviewID)
    , m_draft(proposal)
    , m_startedBlank(DecisionSheetText::isBlankTitle(proposal.title))
{
    namespace Parts = DecisionSheetParts;
    setObjectName(u"decisionReview.sheet"_s);
    const QString heading = DecisionSheetText::reviewHeading(m_startedBlank);
    setWindowTitle(heading);
    setAccessibleName(heading);

    QVBoxLayout *column = Parts::frame(this);
    column->addLayout(Parts::header(heading, DecisionSheetText::reviewExplanation(m_startedBlank, origin)));

    const auto singleLine = [](const QString &label, const QString &text) {
        auto *field
            = new SettingsTextField(QString(), Typo::body, Theme::surface, Parts::singleLineHeight, QString(), label);
        field->lineEdit()->setText(text);
        return field;
    };
    auto *fields = new QVBoxLayout;
    fields->setSpacing(Space::s);
    auto *title = singleLine(tr("Decision"), m_draft.title);
    m_title = title->lineEdit();
    fields->addLayout(Parts::labelled(tr("Decision"), title));
    // An absent statement shows as empty text. No change signal is connected yet, so showing it
    // does not write to the draft: the statement stays absent there until the user edits it.
    auto *statement
        = new SheetTextEditor(m_draft.statement.value_or(QString()), u"decisionReview.statement"_s, tr("Statement"));
    m_statement = statement->editor();
    // A taller or shorter card changes what the sheet has to hold, so the sheet is fitted again
    // each time. The first height is set inside the editor's constructor, before this connection
    // exists, and is covered by the fit at the end.
    connect(statement, &SheetTextEditor::heightChanged, this,
        [this] { fitSheetToWidth(this, DecisionSheetParts::sheetWidth); });
    fields->addLayout(Parts::labelled(tr("Statement"), statement));
    // The mapped status is only for display. `m_draft.status` keeps the proposal's own value until
    // a segment is clicked, so a status the picker cannot show is filed as it came.
    m_status = new StatusSegments(DecisionSheetText::reviewStatuses(),
        DecisionSheetText::reviewShownStatus(m_draft.status), u"decisionReview.status"_s, tr("Status"));
    fields->addLayout(Parts::labelled(tr("Status"), m_status));
    auto *rationale = singleLine(tr("Why"), m_draft.rationale.value_or(QString()));
    m_rationale = rationale->lineEdit();
    fields->addLayout(Parts::labelled(tr("Why"), rationale));
    column->addLayout(fields);

    auto *buttons = new QHBoxLayout;
    m_cancel = new StyledButton(QuietButtonStyle { false }, tr("Don't file"), u"decisionReview.cancel"_s);
    m_confirm = new StyledButton(PrimaryButtonStyle {}, tr("Add to Captured"), u"decisionReview.confirm"_s);
    buttons->addWidget(m_cancel, 0, Qt::AlignVCenter);
    buttons->addStretch();
    buttons->addWidget(m_confirm, 0, Qt::AlignVCenter);
    column->addLayout(buttons);

    // The working copy follows every keystroke; the title goes back exactly as typed.
    connect(m_title, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_draft.title = text;
        followDraft();
    });
    connect(m_statement, &QPlainTextEdit::textChanged, this,
        [this] { m_draft.statement = DecisionSheetText::optionalText(m_statement->toPlainText()); });
    connect(m_status, &StatusSegments::picked, this, [this](const QString &value) { m_draft.status = value; });
    connect(m_rationale, &QLineEdit::textChanged, this,
        [this](const QString &text) { m_draft.rationale = DecisionSheetText::optionalText(text); });
    connect(m_cancel, &QAbstractButton::clicked, this, [this] { m_decisions.dismissDecisionReview(m_reviewID); });
    // The draft is tested again at the click, so filing does not rest on the button state that
    // `followDraft()` last set.
    connect(m_confirm, &QAbstractButton::clicked, this, [this] {
        if (DecisionSheetText::canFile(m_draft))
            m_decisions.fileReviewedDecision(m_reviewID, m_draft);
    });

    // The title was set before its signal was connected, so the button needs this first call to
    // match the opening text.
    followDraft();
    m_title->setFocus();
    // Long texts open at their start, not scrolled to the cursor's end.
    for (QLineEdit *line : { m_title, m_rationale })
        line->setCursorPosition(0);
    // Runs last, once all fields hold their text and the statement card has its height.
    fitSheetToWidth(this, Parts::sheetWidth);
}

DecisionReviewSheet::~DecisionReviewSheet() = default;

void DecisionReviewSheet::followDraft()
{
    m_confirm->setEnabled(DecisionSheetText::canFile(m_draft));
}

// `QDialog` calls this on Escape. The base version is left out because it would hide the dialog
// before the facade had ended the review. The dismissal may run the presenter while this call is
// still on the stack, which works because the presenter deletes the sheet with `deleteLater()`.
void DecisionReviewSheet::reject()
{
    m_decisions.dismissDecisionReview(m_reviewID);
}

void DecisionReviewSheet::closeEvent(QCloseEvent *event)
{
    // The presenter closes the sheet once the review has its answer.
    event->ignore();
    m_decisions.dismissDecisionReview(m_reviewID);
}

void DecisionReviewSheet::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::canvas.resolve(this));
}

// The review's ID serves as the presenter's token, and no pending review gives no token. Both
// signals are needed: if review 4 is replaced by review 5 while one stays pending, only the ID
// changes. When both fire for one change, the second call finds the right sheet already shown and
// does nothing. With `host` as context, the connections end with it.
void DecisionReviewSheet::presentWhileReviewing(DecisionsFacade &decisions, QWidget *host)
{
    const std::function<void()> follow = DecisionSheetParts::presentWhileOpen(
        host,
        [&decisions]() -> std::optional<quint64> {
            return decisions.decisionReviewPending() ? std::optional(decisions.decisionReviewID()) : std::nullopt;
        },
        [&decisions, host](quint64 review) -> QDialog * {
            return new DecisionReviewSheet(
                decisions, review, decisions.decisionReviewDraft(), decisions.decisionReviewOrigin(), host);
        });
    QObject::connect(&decisions, &DecisionsFacade::decisionReviewPendingChanged, host, follow);
    QObject::connect(&decisions, &DecisionsFacade::decisionReviewIDChanged, host, follow);
}

} // namespace velmora

#include "moc_DecisionReviewSheet.cpp"
