/*
 * Turns the domain of an e-mail address into at most one organisation name. The address is
 * narrowed step by step: domain, then labels, then the single label left of the public suffix,
 * with an empty list returned as soon as a step rules it out. Mail services are filtered twice,
 * first by whole domain and later by brand label. The word lists are function-local statics, built
 * on first use and then shared read-only.
 */
#include "AI/EmailDomainGlossary.h"

#include "Platform/Text/UnicodeText.h"

#include <QSet>

using namespace Qt::StringLiterals;

namespace velmora::EmailDomainGlossary {

namespace {

QSet<QString> wordSet(const QString &list)
{
    // The separator is comma plus space exactly, so a list entry written without the space would
    // fuse with its neighbour and match nothing.
    const QStringList words = list.split(u", "_s);
    return QSet<QString>(words.begin(), words.end());
}

// Public webmail domains (with their alternative domains) and the two reserved for examples.
const QSet<QString> &freemailDomains()
{
    static const QSet<QString> domains = wordSet(
        u"gmail.com, googlemail.com, yahoo.com, ymail.com, hotmail.com, hotmail.co.uk, outlook.com, live.com, "
        u"msn.com, yandex.ru, yandex.com, ya.ru, icloud.com, me.com, mac.com, proton.me, protonmail.com, "
        u"protonmail.ch, pm.me, gmx.com, gmx.de, gmx.net, aol.com, qq.com, foxmail.com, naver.com, daum.net, "
        u"hanmail.net, rambler.ru, fastmail.com, zoho.com, mail.ru, mail.com, inbox.ru, comcast.net, web.de, "
        u"t-online.de, 163.com, 126.com, sina.com, example.com, example.org"_s);
    return domains;
}

// Labels that sit between an organisation and its country code, as "co" does in "acme.co.uk".
const QSet<QString> &publicSecondLevels()
{
    static const QSet<QString> labels = wordSet(u"co, com, net, org, gov, edu, ac, or, ne"_s);
    return labels;
}

// Catches country variants the domain list lacks: "yahoo.co.jp" loses "jp", then "co", and the
// remaining "yahoo" is refused here.
const QSet<QString> &freemailBrands()
{
    static const QSet<QString> brands
        = wordSet(u"gmail, googlemail, yahoo, ymail, hotmail, outlook, live, msn, yandex, icloud, proton, "
                  u"protonmail, gmx, aol, qq, foxmail, naver, daum, hanmail, rambler, fastmail, zoho, mail, inbox"_s);
    return brands;
}

QString trimmedDots(const QString &text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && text[from] == u'.')
        ++from;
    while (to > from && text[to - 1] == u'.')
        --to;
    return text.mid(from, to - from);
}

} // namespace

QStringList candidates(const QString &email)
{
    const QString address = text::lowercased(text::trimmed(email));
    const qsizetype at = address.lastIndexOf(u'@');
    if (at < 0)
        return {};
    const QString domain = trimmedDots(address.mid(at + 1));
    if (!domain.contains(u'.') || freemailDomains().contains(domain))
        return {};
    QStringList labels = domain.split(u'.', Qt::SkipEmptyParts);
    if (labels.size() < 2)
        return {};
    labels.removeLast();
    // The size check keeps the last remaining label, so labels.last() below has something to read.
    if (labels.size() > 1 && publicSecondLevels().contains(labels.last()))
        labels.removeLast();
    const QString organisation = labels.last();
    if (organisation.isEmpty() || freemailBrands().contains(organisation))
        return {};
    const QStringList parts = organisation.split(u'-', Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return {};
    // A lone part of up to three characters is taken as an acronym: "ibm" gives "IBM", while
    // "acme-labs" has two parts and gives "Acme Labs".
    if (parts.size() == 1 && text::characterCount(parts.front()) <= 3)
        return { text::uppercased(parts.front()) };
    QStringList words;
    for (const QString &part : parts) {
        const QString first = text::prefixCharacters(part, 1);
        words.append(text::uppercased(first) + text::lowercased(part.mid(first.size())));
    }
    return { words.join(u' ') };
}

} // namespace velmora::EmailDomainGlossary
