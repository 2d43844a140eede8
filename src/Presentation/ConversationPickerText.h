#pragma once

#include "Context/AIDialogImport.h"
#include "Models/Persistence/ChatArchiveEntry.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <optional>

namespace velmora::ConversationPickerText {

// "Untitled conversation" for an empty title; a title of blanks stays as it is.
QString title(const QString &title);
// "ChatGPT", "Claude" or "AI chat".
QString sourceLabel(AIDialogImport::Source source);
// "ChatGPT · Mar 2, 2026 · 4 turns · ~12k characters"; the date only when there is one.
QString subtitle(const AIDialogImport::Conversation &conversation, const QLocale &locale = QLocale());
// "~12k characters" from 1,000 on, else "999 characters".
QString characterCount(qsizetype characters);
// The locale's abbreviated date, without a time.
QString abbreviatedDate(const QDateTime &date, const QLocale &locale = QLocale());

// An archived chat's row: "Claude" for the source "claude", "ChatGPT" for every other.
QString archiveSourceLabel(const QString &source);
QString archiveAccessibleName(const ChatArchiveSummary &row);
QString archiveAccessibleHint();
// The empty list's line, and the hint under it (empty when none is shown).
QString archiveEmptyLine(const QString &query);
QString archiveEmptyHint(const QString &query);
QString archiveSubtitle();

QString choiceTitle();
QString choiceLine();

} // namespace velmora::ConversationPickerText
