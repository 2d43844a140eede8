// Redaction of a support bundle's error messages on up to 1 MB of text: ordinary prose with a few
// credentials and addresses, and inputs that make some shape start, or almost match, at nearly
// every unit (the earlier regular expressions backtracked over every start of one long run of
// token characters, or of one long local part before an "@"). Goal: linear in the input, so each
// hostile text takes about as long per byte as the prose, and its time grows as its length does:
// every case runs at 64 KiB, 256 KiB and 1 MiB and reports its fitted complexity.
#include "Diagnostics/SupportBundleExporter.h"

#include <benchmark/benchmark.h>

#include <functional>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype kibibyte = 1 << 10;

QString filled(const QString &piece, qsizetype units)
{
    return piece.repeated(std::max<qsizetype>(1, units / piece.size()));
}

// Each text is returned as a QString: a deduced return type would be a string builder holding
// references to the lambda's temporaries.
const struct Case
{
    const char *name;
    std::function<QString(qsizetype units)> text;
} cases[] = {
    { "Prose",
        [](qsizetype units) -> QString {
            return filled(u"Request to https://api.example.com/v1/chat failed (502) for jane.doe@example.org "_s
                          u"with Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl after 3 tries; "_s
                          u"the café's naïve retry kept ya29.a0AfH6SMBx-token and sk-abcdefghijklmnop, "_s
                          u"password=hunter2&client_secret=abc, postgres://app:pw@10.0.0.5/notes. "_s,
                units);
        } },
    { "OneTokenRun", [](qsizetype units) -> QString { return QString(units, u'a') + u".bb"_s; } },
    { "LongLocalPart", [](qsizetype units) -> QString { return QString(units, u'a') + u"@example"_s; } },
    { "KeyRunEndingInsideAWord",
        [](qsizetype units) -> QString { return u"sk-"_s + QString(units, u'a') + u"\u00e9"_s; } },
    { "SecretNamesWithoutValues", [](qsizetype units) -> QString { return filled(u"token "_s, units); } },
    { "OneNameOfSeparators", [](qsizetype units) -> QString { return filled(u"_-."_s, units) + u"token"_s; } },
    { "QuotedValueNeverClosed", [](qsizetype units) -> QString { return u"password=\""_s + QString(units, u'a'); } },
    { "AddressPartOfColons", [](qsizetype units) -> QString { return u"://"_s + QString(units, u':'); } },
    { "AddressPartsWithoutPasswords", [](qsizetype units) -> QString { return filled(u"://a@"_s, units); } },
    { "TokenHeaderWithoutClaims", [](qsizetype units) -> QString { return u"eyJ"_s + QString(units, u'a') + u"."_s; } },
    { "BearerWordAndWhiteSpace", [](qsizetype units) -> QString { return u"bearer"_s + QString(units, u' '); } },
    { "HeaderWithoutItsCredential",
        [](qsizetype units) -> QString { return u"Authorization:"_s + QString(units, u' '); } },
    { "HeadersWithoutCredentials", [](qsizetype units) -> QString { return filled(u"Authorization: "_s, units); } },
    { "ManyAtSigns", [](qsizetype units) -> QString { return filled(u"a@"_s, units); } },
    { "HexRunsOneDigitLong",
        [](qsizetype units) -> QString { return filled(u"0123456789abcdef0123456789abcdef0 "_s, units); } },
    { "KeyPrefixesWithoutBodies",
        [](qsizetype units) -> QString {
            return filled(u"AKIA ghp_ xoxb- sk_live_ xapp- glpat- npm_ hf_ "_s, units);
        } },
    { "PrivateKeyFootersThatNeverClose",
        [](qsizetype units) -> QString { return u"-----BEGIN PRIVATE KEY-----"_s + filled(u"-----END X"_s, units); } },
    { "PrivateKeyHeadersWithoutKeys",
        [](qsizetype units) -> QString { return filled(u"-----BEGIN RSA KEY "_s, units); } },
    { "WebhookHostsWithoutPaths",
        [](qsizetype units) -> QString {
            return filled(u"hooks.slack.com/services/ discord.com/api/webhooks/ "_s, units);
        } },
    { "EscapedQuotesOfOneName", [](qsizetype units) -> QString { return u"password:"_s + filled(u"\\"_s, units); } },
    { "EncodedSeparatorsWithoutValues", [](qsizetype units) -> QString { return filled(u"password%3D%26"_s, units); } },
    { "WrappedValueOnEveryLine", [](qsizetype units) -> QString { return filled(u"password=abcdefghij\n"_s, units); } },
    { "UserOptionsWithoutPasswords", [](qsizetype units) -> QString { return filled(u" -u alice"_s, units); } },
};

void redact(benchmark::State &state, const Case &c)
{
    const QString text = c.text(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(SupportBundle::redact(text));
    state.SetBytesProcessed(state.iterations() * text.size() * qsizetype(sizeof(char16_t)));
    state.SetComplexityN(text.size());
}

} // namespace

int main(int argc, char **argv)
{
    for (const Case &c : cases)
        benchmark::RegisterBenchmark(c.name, redact, std::cref(c))
            ->RangeMultiplier(4)
            ->Range(64 * kibibyte, 1024 * kibibyte)
            ->Unit(benchmark::kMillisecond)
            ->Complexity(benchmark::oN);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
