#include "AppState.h"

#include "AppState/Composer/Composer.h"
#include "AppState/Navigation/Navigation.h"

using namespace Qt::StringLiterals;

namespace velmora {

void AppState::askAboutTranscriptSelection()
{
    const QString quote = m_navigation->transcriptSelection().value();
    if (quote.isEmpty())
        return;
    m_composer->replaceDraft(u"About this part of the call:\n\"\"\"\n"_s + quote + u"\n\"\"\"\n\n"_s);
}

bool AppState::renameSpeaker(const QString &oldName, const QString &newName)
{
    const QString name = newName.trimmed();
    if (name.isEmpty() || name == oldName)
        return false;
    QList<TranscriptEntry> renamed = transcript.value();
    bool changed = false;
    for (TranscriptEntry &line : renamed) {
        if (line.speaker() == oldName) {
            line = line.replacingSpeaker(name);
            changed = true;
        }
    }
    // One assignment: the view and the saved call see one change, and ids (and with them the
    // polished texts) stay.
    if (changed)
        transcript = renamed;
    return changed;
}

} // namespace velmora
