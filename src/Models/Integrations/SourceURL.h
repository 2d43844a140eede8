#pragma once

#include "Models/Integrations/GoogleLinkedDocumentReference.h"

#include <QString>

#include <optional>

namespace velmora {

// Recognises what a user pasted or a text holds: Google document links and ids, OneDrive and
// SharePoint share links, OneNote page ids.
namespace SourceURL {

// The trimmed text when it is a bare Google document id: no "/", only letters and numbers of any
// script, "_" and "-".
std::optional<QString> bareID(const QString &text);
// A document, spreadsheet or presentation link anywhere in the text, or a bare id (taken as a
// document). Forms links are not recognised here.
std::optional<GoogleLinkedDocumentReference> googleReference(const QString &text);
// The id for one of docs, sheets, slides, forms: the service's link, else a bare id.
std::optional<QString> googleID(const QString &text, GoogleService service);
// The trimmed text itself when it is an http(s) link to a OneDrive or SharePoint host.
std::optional<QString> oneDriveShareURL(const QString &text);
// A lower-cased host of OneDrive or SharePoint: the short-link host, or one of the domains or a
// name under one.
bool isOneDriveHost(QStringView host);
// The page id of a link holding "/pages/<id>", or a bare page id.
std::optional<QString> oneNotePageID(const QString &text);

} // namespace SourceURL

} // namespace velmora
