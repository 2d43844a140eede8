/*
 * Builds ready-made decision sheets on sample data, each embedded in a host widget instead of
 * opened as a dialog. Each scene creates a host with its own sample call, makes a sheet against
 * that call's facade and places it in the host. The review scenes pass their proposal straight to
 * the sheet, while the ledger scenes first put the sample's store into an edit and read the
 * sheet's input from there. The returned widget owns both the sheet and the store behind it.
 */
#include "Views/DecisionSheetScenes.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/Theme.h"
#include "Presentation/DecisionsFacade.h"
#include "Presentation/Presentation.h"
#include "Presentation/SampleCall.h"
#include "Views/DecisionReviewSheet.h"
#include "Views/LedgerDecisionEditSheet.h"

#include <QCoreApplication>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora::DecisionSheetScenes {

namespace {

// A sample call's store under one sheet, laid in the scene as a plain widget.
class SheetHost final : public QWidget
{
public:
    SheetHost()
        : m_call(std::make_unique<SampleCall>(SampleCall::Stage::idle))
    { }
    // The sheets hold references into `m_call`. Left to `QWidget`'s destructor, the children would
    // be deleted after the members, and so after the store they refer to; deleting them here keeps
    // the store alive until they are gone.
    ~SheetHost() override { qDeleteAll(findChildren<QWidget *>(Qt::FindDirectChildrenOnly)); }

    SampleCall &call() const { return *m_call; }
    DecisionsFacade &decisions() const { return m_call->presentation().decisions(); }

    // Call it once per host, since it installs the host's layout. `Qt::Widget` turns the dialog
    // from a window into an ordinary child that the layout can hold.
    void place(QDialog *sheet)
    {
        sheet->setWindowFlags(Qt::Widget);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(Space::l, Space::l, Space::l, Space::l);
        layout->addWidget(sheet);
        // The host follows the sheet, which refits once its text has wrapped.
        layout->setSizeConstraint(QLayout::SetFixedSize);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The sheet's own canvas on the window's, edged as a sheet is.
        QPainter painter(this);
        painter.fillRect(rect(), Theme::canvas.resolve(this));
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Theme::hairlineStrong.resolve(this), 1));
        // The outline runs half a pixel outside the sheet's area, in the margin, because the sheet
        // paints over its own rectangle and would cover a line drawn inside it.
        painter.drawRoundedRect(QRectF(rect()).adjusted(Space::l - 0.5, Space::l - 0.5, 0.5 - Space::l, 0.5 - Space::l),
            Radius::s, Radius::s);
    }

private:
    std::unique_ptr<SampleCall> m_call;
};

// No review is opened in the store: 1 is merely the ID that the sheet would name when its buttons
// are used.
std::unique_ptr<QWidget> review(const CapturedDecision &proposal, DecisionDraftOrigin origin)
{
    auto host = std::make_unique<SheetHost>();
    host->place(new DecisionReviewSheet(host->decisions(), 1, proposal, origin, host.get()));
    return host;
}

// The edit must be shown before the sheet is made, because the token and the decision passed to it
// are read from the store at that point.
std::unique_ptr<QWidget> ledger(SampleCall::LedgerEditSample sample)
{
    auto host = std::make_unique<SheetHost>();
    host->call().showLedgerEdit(sample);
    DecisionsFacade &decisions = host->decisions();
    host->place(new LedgerDecisionEditSheet(
        decisions, decisions.ledgerEditToken(), decisions.editingLedgerDecision(), host.get()));
    return host;
}

} // namespace

std::unique_ptr<QWidget> reviewFilled()
{
    CapturedDecision proposal = CapturedDecision::blank();
    proposal.title = u"Annual plan stays at the current price"_s;
    proposal.statement = u"Annual keeps its price through the spring. Monthly goes up by two dollars from the "
                         u"first of next month."_s;
    proposal.status = u"proposed"_s;
    proposal.rationale = u"Most churn is on monthly; annual renewals are due in March."_s;
    return review(proposal, DecisionDraftOrigin::drafted);
}

std::unique_ptr<QWidget> reviewBlank()
{
    CapturedDecision proposal = CapturedDecision::blank();
    proposal.status = u"parked"_s;
    return review(proposal, DecisionDraftOrigin::nothingFound);
}

// The four ledger scenes differ only in the sample given to `showLedgerEdit()`; the sheet is built
// the same way for each.
std::unique_ptr<QWidget> ledgerFilled()
{
    return ledger(SampleCall::LedgerEditSample::filled);
}

std::unique_ptr<QWidget> ledgerEmpty()
{
    return ledger(SampleCall::LedgerEditSample::empty);
}

std::unique_ptr<QWidget> ledgerSaving()
{
    return ledger(SampleCall::LedgerEditSample::saving);
}

std::unique_ptr<QWidget> ledgerSignedOut()
{
    return ledger(SampleCall::LedgerEditSample::signedOut);
}

} // namespace velmora::DecisionSheetScenes
