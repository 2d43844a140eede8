#include "Transcription/DomainLexicon.h"

#include "Platform/Text/UnicodeText.h"

#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::DomainLexicon {

const QList<Pack> &verticalPacks()
{
    static const QList<Pack> packs = {
        { u"fintech"_s, u"Fintech & payments"_s,
            { u"chargeback"_s, u"kyc"_s, u"pci"_s, u"interchange"_s, u"underwriting"_s, u"payments"_s, u"acquirer"_s,
                u"aml"_s, u"payout"_s, u"settlement"_s },
            { u"KYC"_s, u"KYB"_s, u"AML"_s, u"CDD"_s, u"EDD"_s, u"SAR"_s, u"PEP"_s, u"OFAC"_s, u"BSA"_s, u"PCI"_s,
                u"PCI DSS"_s, u"PSD2"_s, u"SCA"_s, u"3DS"_s, u"MCC"_s, u"BIN"_s, u"ACH"_s, u"SEPA"_s, u"SWIFT"_s,
                u"IBAN"_s, u"BIC"_s, u"RTP"_s, u"FedNow"_s, u"P2P"_s, u"APR"_s, u"APY"_s, u"NIM"_s, u"GPV"_s, u"TPV"_s,
                u"FX"_s, u"PnL"_s, u"KYT"_s, u"BNPL"_s, u"POS"_s, u"ISO 8583"_s, u"EMV"_s, u"AVS"_s, u"CVV"_s,
                u"FDIC"_s, u"FinCEN"_s, u"SEC"_s, u"FINRA"_s, u"CFPB"_s, u"MSB"_s, u"Adyen"_s, u"Marqeta"_s,
                u"Modern Treasury"_s } },
        { u"healthtech"_s, u"Healthcare & life sciences"_s,
            { u"hipaa"_s, u"patient"_s, u"clinician"_s, u"ehr"_s, u"payer"_s, u"provider network"_s, u"phi"_s,
                u"clinical"_s, u"prior authorization"_s },
            { u"PHI"_s, u"ePHI"_s, u"BAA"_s, u"HITECH"_s, u"HL7"_s, u"FHIR"_s, u"EHR"_s, u"EMR"_s, u"CPT"_s,
                u"ICD-10"_s, u"NPI"_s, u"NDC"_s, u"SNOMED"_s, u"LOINC"_s, u"RxNorm"_s, u"CMS"_s, u"FDA"_s, u"IRB"_s,
                u"PHR"_s, u"RCM"_s, u"HCC"_s, u"DRG"_s, u"EOB"_s, u"ACO"_s, u"HMO"_s, u"PPO"_s, u"TPA"_s,
                u"IEC 62304"_s, u"ISO 13485"_s, u"510(k)"_s, u"PMA"_s, u"GxP"_s, u"GCP"_s, u"Epic"_s, u"Cerner"_s,
                u"Athenahealth"_s, u"Redox"_s } },
        { u"devtools"_s, u"Developer tools & infrastructure"_s,
            { u"latency"_s, u"p99"_s, u"deploy"_s, u"incident"_s, u"observability"_s, u"kubernetes"_s, u"runtime"_s,
                u"self-hosted"_s, u"throughput"_s },
            { u"p50"_s, u"p95"_s, u"p99"_s, u"QPS"_s, u"RPS"_s, u"TPS"_s, u"MTTR"_s, u"MTBF"_s, u"RTO"_s, u"RPO"_s,
                u"DAG"_s, u"ETL"_s, u"ELT"_s, u"CDC"_s, u"WebSocket"_s, u"SSE"_s, u"CRDT"_s, u"RBAC"_s, u"ABAC"_s,
                u"CI/CD"_s, u"IaC"_s, u"VPC"_s, u"CDN"_s, u"DNS"_s, u"TLS"_s, u"mTLS"_s, u"WAF"_s, u"OTel"_s,
                u"OpenTelemetry"_s, u"eBPF"_s, u"WASM"_s, u"ARM64"_s, u"x86"_s, u"GPU"_s, u"TPU"_s, u"vCPU"_s,
                u"IOPS"_s, u"TTL"_s, u"CVE"_s, u"SBOM"_s, u"AWS"_s, u"GCP"_s, u"Azure"_s, u"Cloudflare"_s, u"Fastly"_s,
                u"HashiCorp"_s } },
        { u"ecommerce"_s, u"E-commerce & marketplaces"_s,
            { u"merchant"_s, u"sku"_s, u"fulfillment"_s, u"basket"_s, u"listing"_s, u"marketplace"_s, u"returns rate"_s,
                u"shopper"_s, u"catalog"_s },
            { u"SKU"_s, u"ASIN"_s, u"UPC"_s, u"EAN"_s, u"GTIN"_s, u"PLP"_s, u"PDP"_s, u"RPV"_s, u"CVR"_s, u"ATC"_s,
                u"COD"_s, u"3PL"_s, u"4PL"_s, u"FBA"_s, u"FBM"_s, u"MSRP"_s, u"MAP"_s, u"GMROI"_s, u"DSO"_s, u"ERP"_s,
                u"PIM"_s, u"OMS"_s, u"WMS"_s, u"TMS"_s, u"EDI"_s, u"Shopify"_s, u"BigCommerce"_s, u"WooCommerce"_s,
                u"Magento"_s, u"Klaviyo"_s, u"Algolia"_s, u"ShipBob"_s, u"Recharge"_s } },
    };
    return packs;
}

const QStringList &productManagement()
{
    static const QStringList terms = { u"ARR"_s, u"MRR"_s, u"NRR"_s, u"NDR"_s, u"GRR"_s, u"ARPU"_s, u"ARPA"_s, u"ACV"_s,
        u"TCV"_s, u"CAC"_s, u"LTV"_s, u"ROI"_s, u"ROAS"_s, u"GMV"_s, u"AOV"_s, u"COGS"_s, u"EBITDA"_s, u"CAGR"_s,
        u"FCF"_s, u"IRR"_s, u"DPI"_s, u"TVPI"_s, u"MOIC"_s, u"AUM"_s, u"NPS"_s, u"CSAT"_s, u"DAU"_s, u"WAU"_s, u"MAU"_s,
        u"PMF"_s, u"TAM"_s, u"SOM"_s, u"YoY"_s, u"MoM"_s, u"QoQ"_s, u"K-factor"_s, u"CEO"_s, u"CTO"_s, u"CPO"_s,
        u"CFO"_s, u"COO"_s, u"CMO"_s, u"CRO"_s, u"CISO"_s, u"CIO"_s, u"VP"_s, u"PM"_s, u"PMM"_s, u"IC"_s, u"HR"_s,
        u"GM"_s, u"PR"_s, u"BD"_s, u"SDR"_s, u"BDR"_s, u"AE"_s, u"CSM"_s, u"SRE"_s, u"QA"_s, u"UX"_s, u"UI"_s, u"EIR"_s,
        u"GTM"_s, u"ICP"_s, u"PLG"_s, u"SLG"_s, u"ABM"_s, u"SEO"_s, u"SEM"_s, u"ASO"_s, u"PPC"_s, u"CTR"_s, u"CPC"_s,
        u"CPM"_s, u"CPA"_s, u"CPL"_s, u"UTM"_s, u"B2B"_s, u"B2C"_s, u"B2B2C"_s, u"D2C"_s, u"SMB"_s, u"OKR"_s, u"KPI"_s,
        u"PRD"_s, u"MVP"_s, u"RFC"_s, u"SLA"_s, u"SLO"_s, u"SLI"_s, u"QBR"_s, u"WBR"_s, u"RACI"_s, u"DACI"_s, u"SWOT"_s,
        u"JTBD"_s, u"ETA"_s, u"EOD"_s, u"VC"_s, u"LP"_s, u"GP"_s, u"YC"_s, u"a16z"_s, u"IPO"_s, u"ESOP"_s, u"RSU"_s,
        u"SPV"_s, u"SPAC"_s, u"NDA"_s, u"MOU"_s, u"LOI"_s, u"IP"_s, u"Series A"_s, u"Series B"_s, u"Series C"_s,
        u"Y Combinator"_s, u"Sequoia"_s, u"TechCrunch"_s, u"G2"_s, u"AI"_s, u"ML"_s, u"LLM"_s, u"GPT"_s, u"GPT-4"_s,
        u"GPT-4o"_s, u"GPT-5"_s, u"RAG"_s, u"MCP"_s, u"NLP"_s, u"OCR"_s, u"TTS"_s, u"ASR"_s, u"STT"_s, u"AGI"_s,
        u"ASI"_s, u"GPU"_s, u"TPU"_s, u"CPU"_s, u"RLHF"_s, u"SFT"_s, u"DPO"_s, u"MoE"_s, u"SOTA"_s, u"OSS"_s, u"GA"_s,
        u"PoC"_s, u"A2A"_s, u"MMLU"_s, u"SWE-bench"_s, u"GenAI"_s, u"MLOps"_s, u"DevOps"_s, u"zero-shot"_s,
        u"few-shot"_s, u"fine-tuning"_s, u"AI-native"_s, u"AI-first"_s, u"OpenAI"_s, u"Anthropic"_s, u"Claude"_s,
        u"Claude Code"_s, u"ChatGPT"_s, u"Gemini"_s, u"Llama"_s, u"Mistral"_s, u"Midjourney"_s, u"DALL-E"_s,
        u"Hugging Face"_s, u"LangChain"_s, u"DeepSeek"_s, u"Qwen"_s, u"Perplexity"_s, u"NotebookLM"_s, u"Replit"_s,
        u"Windsurf"_s, u"Ollama"_s, u"xAI"_s, u"DeepMind"_s, u"NVIDIA"_s, u"CUDA"_s, u"API"_s, u"SDK"_s, u"SQL"_s,
        u"NoSQL"_s, u"JSON"_s, u"YAML"_s, u"XML"_s, u"HTML"_s, u"CSS"_s, u"TypeScript"_s, u"JavaScript"_s, u"Python"_s,
        u"GraphQL"_s, u"gRPC"_s, u"JWT"_s, u"SSO"_s, u"OAuth"_s, u"SAML"_s, u"MFA"_s, u"2FA"_s, u"CLI"_s, u"IDE"_s,
        u"CI"_s, u"SaaS"_s, u"PaaS"_s, u"IaaS"_s, u"GDPR"_s, u"CCPA"_s, u"HIPAA"_s, u"PII"_s, u"SOC 2"_s,
        u"ISO 27001"_s, u"Kubernetes"_s, u"K8s"_s, u"Docker"_s, u"Terraform"_s, u"GitHub"_s, u"GitLab"_s,
        u"PostgreSQL"_s, u"MySQL"_s, u"MongoDB"_s, u"Redis"_s, u"Firebase"_s, u"Supabase"_s, u"Vercel"_s,
        u"Snowflake"_s, u"Databricks"_s, u"BigQuery"_s, u"Kafka"_s, u"Grafana"_s, u"Datadog"_s, u"PagerDuty"_s,
        u"Jira"_s, u"Notion"_s, u"Figma"_s, u"Slack"_s, u"Miro"_s, u"Canva"_s, u"Airtable"_s, u"Asana"_s, u"Trello"_s,
        u"Webflow"_s, u"Retool"_s, u"Zapier"_s, u"n8n"_s, u"Calendly"_s, u"Amplitude"_s, u"Mixpanel"_s, u"PostHog"_s,
        u"Pendo"_s, u"Hotjar"_s, u"FullStory"_s, u"Tableau"_s, u"Metabase"_s, u"Looker"_s, u"Salesforce"_s,
        u"HubSpot"_s, u"Marketo"_s, u"Intercom"_s, u"Zendesk"_s, u"Stripe"_s, u"Plaid"_s, u"Twilio"_s, u"SendGrid"_s,
        u"Mailchimp"_s, u"Braze"_s, u"OneSignal"_s, u"LaunchDarkly"_s, u"Optimizely"_s, u"Statsig"_s, u"Gong"_s,
        u"Apollo"_s, u"Fivetran"_s, u"LinkedIn"_s, u"YouTube"_s, u"TikTok"_s, u"Instagram"_s, u"Product Hunt"_s,
        u"ASAP"_s, u"FYI"_s, u"FOMO"_s, u"YOLO"_s, u"IRL"_s, u"AMA"_s, u"ELI5"_s, u"PSA"_s, u"OOO"_s, u"WFH"_s,
        u"PTO"_s, u"LGTM"_s, u"GG"_s, u"NPC"_s, u"POV"_s, u"TL;DR"_s, u"TBH"_s, u"NGL"_s, u"FWIW"_s, u"IMO"_s,
        u"IYKYK"_s, u"DM"_s, u"DEI"_s, u"ESG"_s, u"UGC"_s, u"CTA"_s, u"10x"_s };
    return terms;
}

QList<Pack> activePacks(const QString &text)
{
    const QString lower = text::lowercased(text);
    QList<std::pair<int, Pack>> scored;
    for (const Pack &pack : verticalPacks()) {
        // A signal counts once, and anywhere: "aml" occurs inside "streamline".
        const auto score = std::count_if(
            pack.signals.cbegin(), pack.signals.cend(), [&](const QString &signal) { return lower.contains(signal); });
        if (score > 0)
            scored.append({ int(score), pack });
    }
    std::stable_sort(scored.begin(), scored.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    QList<Pack> active;
    for (qsizetype i = 0; i < scored.size() && i < 2; ++i)
        active.append(scored[i].second);
    return active;
}

QStringList casingOnlyTerms(const QString &text)
{
    QStringList terms = productManagement();
    QSet<QString> seen;
    for (const QString &term : terms)
        seen.insert(text::lowercased(term));
    for (const Pack &pack : activePacks(text))
        for (const QString &term : pack.terms)
            if (const QString lower = text::lowercased(term); !seen.contains(lower)) {
                seen.insert(lower);
                terms.append(term);
            }
    return terms;
}

} // namespace velmora::DomainLexicon
