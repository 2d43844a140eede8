/*
 * Keeps a RecapView in a dialog in step with the PostCallFacade. The constructor starts with an
 * empty view, fills it through follow() and then runs follow() again on each recapChanged signal.
 * The facade is held by reference and must outlive the sheet's use of it.
 */
#include "Views/Recap/RecapSheet.h"

#include "Presentation/PostCallFacade.h"
#include "Views/Recap/RecapView.h"

#include <QAction>
#include <QPointer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace recap_sheet {

// No file or export action is set, so the view hides Export and its rows offer no filing button.
RecapInputs inputsOf(const PostCallFacade &postCall)
{
    return RecapInputs {
        .title = postCall.recapTitle(),
        .duration = postCall.recapDuration(),
        .endedAt = postCall.recapEndedAt(),
        .artifact = postCall.recapArtifact(),
        .destinations = postCall.recapDestinations(),
        .audio = postCall.recapAudio(),
    };
}

} // namespace recap_sheet

RecapSheet::RecapSheet(PostCallFacade &postCall, QWidget *parent)
    : QDialog(parent)
    , m_postCall(postCall)
    , m_view(nullptr)
{
    setObjectName(u"recap.sheet"_s);
    setWindowTitle(tr("Recap of this call"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_view = new RecapView(RecapInputs {}, this);
    column->addWidget(m_view);
    follow();
    connect(&postCall, &PostCallFacade::recapChanged, this, &RecapSheet::follow);
}

RecapSheet::~RecapSheet() = default;

void RecapSheet::follow()
{
    RecapInputs inputs = recap_sheet::inputsOf(m_postCall);
    // The callbacks are added on every pass, because inputsOf() leaves them empty and setInputs()
    // replaces the whole set.
    inputs.onOpenTranscript = [this] { accept(); };
    // The window's own Settings item: the one way the menu, its shortcut and the tray open it.
    inputs.openSettings = [window = QPointer<QWidget>(parentWidget() ? parentWidget()->window() : nullptr)] {
        // The guarded pointer turns null if the window is destroyed first.
        if (!window)
            return;
        if (QAction *settings = window->findChild<QAction *>(u"main.menu.settings"_s))
            settings->trigger();
    };
    m_view->setInputs(std::move(inputs));
}

} // namespace velmora

#include "moc_RecapSheet.cpp"
