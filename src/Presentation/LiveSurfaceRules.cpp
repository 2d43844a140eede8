#include "LiveSurfaceRules.h"

namespace velmora::LiveSurfaceRules {

bool showsCopilotColumn(bool wanted, double width)
{
    return wanted && width >= CopilotLayout::threshold;
}

double notesEditorHeight(double height)
{
    return height >= fullEditorTier ? fullEditorHeight : compactEditorHeight;
}

int unseenCardCount(const QList<Suggestion> &cards, const QSet<QUuid> &unseen)
{
    int count = 0;
    for (const Suggestion &card : cards) {
        if (unseen.contains(card.id))
            ++count;
    }
    return count;
}

} // namespace velmora::LiveSurfaceRules
