// The table the on-device engine's confidence floors outside English are set from: everyday meeting
// sentences in German, French and Spanish spoken by several espeak-ng voices, and audio a floor must
// reject (the wrong language set, a sentence in another language, speech played backwards, noise,
// tones, breathing in a quiet room), each decoded by the published Whisper models through the
// engine the app's factory builds (2 threads), with the language set and with it detected (Auto).
//
// Per decode it writes one JSON line (--out FILE, else stdout) with the decoder's own measures of
// every segment it wrote: text, the text's own log-probability and the window's, no-speech
// probability, compression ratio, temperature, whether the window was fitted to the audio, and the
// words' token probabilities (lowest and mean); and per clip the text the engine kept. The word
// error rates compare lower-cased words without punctuation against what was spoken. Then it prints,
// per language, model and mode, how many sentences the decoder heard mostly right (word error rate at
// most 30 %), how many of those the engine kept, and how many clips heard wrong it kept.
//
// The speech is synthesised into a temporary folder that goes when the program ends.
//
//   bench_LanguageFloorTable [--model base,small] [--languages de,fr,es] [--voices N] [--out FILE]
//       [--only right|wrong] [--sentences N] [--paces WPM,...]
//
// Each sentence is spoken at a pace that changes with the sentence and the voice (130 to 170 words a
// minute) unless --paces names the paces, each then spoken at every one; --sentences keeps the
// first N sentences of each language.
//
// Pin it to two free cores (taskset -c A,B).
#include "SpeechModels/RealWhisperFixture.h"
#include "support/RunAsync.h"
#include "support/SpeechFixture.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>

using namespace Qt::StringLiterals;
using namespace velmora;
using namespace velmora::test;

namespace {

constexpr int sampleRate = 16000;
constexpr double heardRight = 0.3;

struct Language
{
    QString code;
    QStringList sentences;
};

// Meeting talk without figures, so that a decoder writing "10 %" for the words is not counted wrong.
const std::vector<Language> &languages()
{
    static const std::vector<Language> made {
        { u"de"_s,
            {
                u"Können wir das Meeting auf Donnerstag verschieben?"_s,
                u"Ich schicke euch die Präsentation nach dem Termin per Mail."_s,
                u"Das Budget für das nächste Quartal ist noch nicht freigegeben."_s,
                u"Wer übernimmt die Abstimmung mit dem Kunden in München?"_s,
                u"Wir sollten die Ergebnisse der Umfrage am Montag besprechen."_s,
                u"Die neue Version der App geht nächste Woche live."_s,
                u"Bitte tragt eure Stunden bis Freitag in die Tabelle ein."_s,
                u"Ich habe noch eine Frage zu den Kosten für die Schulung."_s,
                u"Das Team hat die Fehler im Bezahlsystem schon behoben."_s,
                u"Lass uns kurz über die Zeitplanung für das Projekt sprechen."_s,
                u"Der Vertrag mit dem Lieferanten läuft Ende März aus."_s,
                u"Kannst du die Zahlen aus dem letzten Bericht noch einmal prüfen?"_s,
                u"Wir brauchen noch mehr Entwickler für das Projekt."_s,
                u"Die Präsentation beim Vorstand ist Anfang Mai."_s,
                u"Ich fasse die wichtigsten Punkte am Ende noch einmal zusammen."_s,
                u"Hat jemand das Protokoll vom letzten Treffen gesehen?"_s,
                u"Unser Umsatz ist im letzten Monat deutlich gestiegen."_s,
                u"Ich bin morgen den ganzen Tag im Büro erreichbar."_s,
                u"Die Kunden wünschen sich eine einfachere Anmeldung."_s,
                u"Dann machen wir hier eine kurze Pause und sehen uns gleich wieder."_s,
            } },
        { u"fr"_s,
            {
                u"Le client a demandé une démonstration du produit pour la semaine prochaine."_s,
                u"Pouvons-nous déplacer la réunion à jeudi après-midi ?"_s,
                u"Je vous envoie le compte rendu juste après l'appel."_s,
                u"Le budget du prochain trimestre n'est pas encore validé."_s,
                u"Qui s'occupe de la présentation devant la direction ?"_s,
                u"Nous devons corriger les erreurs du système de paiement avant la mise en ligne."_s,
                u"Les ventes ont beaucoup augmenté ce mois-ci."_s,
                u"J'ai encore une question sur le coût de la formation."_s,
                u"L'équipe a terminé la première version du site."_s,
                u"Merci de remplir le tableau avant vendredi soir."_s,
                u"Le contrat avec le fournisseur se termine à la fin du mois de mars."_s,
                u"Est-ce que quelqu'un a lu le rapport de la semaine dernière ?"_s,
                u"Il nous faut encore des développeurs pour ce projet."_s,
                u"On fait une petite pause et on reprend tout de suite."_s,
                u"Je serai au bureau toute la journée demain."_s,
                u"Les clients veulent une inscription plus simple."_s,
                u"Je résume les points principaux à la fin de la réunion."_s,
                u"La nouvelle application sera disponible au mois de juin."_s,
                u"Nous avons reçu les commentaires de l'équipe de Lyon ce matin."_s,
                u"Peux-tu vérifier les chiffres du dernier rapport ?"_s,
            } },
        { u"es"_s,
            {
                u"¿Podemos mover la reunión al jueves por la mañana?"_s,
                u"Les envío la presentación por correo después de la llamada."_s,
                u"El presupuesto del próximo trimestre todavía no está aprobado."_s,
                u"¿Quién se encarga de hablar con el cliente de Madrid?"_s,
                u"Tenemos que revisar los resultados de la encuesta el lunes."_s,
                u"La nueva versión de la aplicación sale la semana que viene."_s,
                u"Por favor, registren sus horas en la hoja antes del viernes."_s,
                u"Tengo una pregunta sobre el costo de la formación."_s,
                u"El equipo ya corrigió los errores del sistema de pagos."_s,
                u"Hablemos un momento del calendario del proyecto."_s,
                u"El contrato con el proveedor termina a finales de marzo."_s,
                u"¿Puedes comprobar otra vez las cifras del último informe?"_s,
                u"Necesitamos más desarrolladores para este proyecto."_s,
                u"La presentación ante la dirección es a principios de mayo."_s,
                u"Al final de la reunión resumo los puntos más importantes."_s,
                u"¿Alguien ha visto el acta de la última reunión?"_s,
                u"Las ventas subieron bastante el mes pasado."_s,
                u"Mañana estaré en la oficina todo el día."_s,
                u"Los clientes quieren un registro más sencillo."_s,
                u"Hacemos una pausa corta y seguimos enseguida."_s,
            } },
    };
    return made;
}

// Sentences in languages the engine is not set to, spoken by their own voices.
const std::vector<std::pair<QString, QString>> &otherLanguageSentences()
{
    static const std::vector<std::pair<QString, QString>> made {
        { u"en-us"_s, u"Can we move the review to Thursday afternoon?"_s },
        { u"en-us"_s, u"I will send the slides to everyone after the call."_s },
        { u"en-gb"_s, u"The budget for next quarter has not been approved yet."_s },
        { u"it"_s, u"Possiamo spostare la riunione a giovedì pomeriggio?"_s },
        { u"it"_s, u"Vi mando la presentazione dopo la chiamata."_s },
        { u"pt"_s, u"Podemos mudar a reunião para quinta-feira de manhã?"_s },
    };
    return made;
}

// espeak-ng's variants: speakers of either sex and several registers.
const QStringList &variants()
{
    static const QStringList made { u""_s, u"+f2"_s, u"+m3"_s, u"+f4"_s, u"+m7"_s };
    return made;
}

QString argument(const QStringList &arguments, const QString &name)
{
    const qsizetype at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments[at + 1] : QString();
}

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"PULSE_SERVER"_s, u"unix:/nonexistent/velmora-no-sound-server"_s);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// espeak-ng's voice at 16 kHz mono with 0.3 s of silence either side; empty when it fails.
std::vector<float> speak(const QTemporaryDir &folder, const QString &text, const QString &voice, int wordsPerMinute)
{
    static int made = 0;
    const QString raw = folder.filePath(u"%1.espeak.wav"_s.arg(++made));
    const QString converted = folder.filePath(u"%1.wav"_s.arg(made));
    if (!run(u"espeak-ng"_s, { u"-v"_s, voice, u"-s"_s, QString::number(wordsPerMinute), u"-w"_s, raw, u"--"_s, text })
        || !run(u"sox"_s,
            { u"-D"_s, raw, u"-r"_s, QString::number(sampleRate), u"-c"_s, u"1"_s, u"-b"_s, u"16"_s, converted,
                u"pad"_s, u"0.3"_s, u"0.3"_s }))
        return {};
    std::vector<float> samples = SpeechFixture::readWav(converted).samples;
    QFile::remove(raw);
    QFile::remove(converted);
    return samples;
}

// Audio without words, 5 s each.
std::vector<std::pair<QString, std::vector<float>>> wordlessAudio()
{
    std::mt19937 random(23);
    std::normal_distribution<float> gaussian(0.0f, 1.0f);
    const size_t n = size_t(5 * sampleRate);
    const auto sine = [](double hz, size_t i) { return float(std::sin(2 * M_PI * hz * double(i) / sampleRate)); };
    std::vector<std::pair<QString, std::vector<float>>> made;

    std::vector<float> hiss(n), rumble(n), hum(n), beeps(n), chord(n), sweep(n), breath(n), murmur(n);
    float level = 0;
    for (size_t i = 0; i < n; ++i) {
        hiss[i] = 0.03f * gaussian(random);
        level = 0.995f * level + 0.02f * gaussian(random);
        rumble[i] = 0.5f * level;
        hum[i] = 0.05f * (sine(50, i) + 0.5f * sine(100, i) + 0.3f * sine(150, i)) + 0.003f * gaussian(random);
        beeps[i] = (i / (sampleRate / 4)) % 2 == 0 ? 0.2f * sine(880, i) : 0.0f;
        chord[i] = 0.08f * (sine(261.6, i) + sine(329.6, i) + sine(392.0, i));
        const double t = double(i) / sampleRate;
        sweep[i] = 0.15f * float(std::sin(2 * M_PI * (200 * t + 300 * t * t)));
    }
    // Breathing in a quiet room: soft bursts of shaped noise, in and out, every 1.6 s.
    float low = 0, previous = 0;
    for (size_t i = 0; i < n; ++i) {
        const float white = gaussian(random);
        low = 0.9f * low + 0.1f * white;
        const float band = low - previous;
        previous = low;
        const double phase = std::fmod(double(i) / sampleRate, 1.6);
        const double envelope = phase < 0.7 ? std::pow(std::sin(M_PI * phase / 0.7), 2) : 0.0;
        breath[i] = float(0.08 * envelope) * band + 0.0005f * gaussian(random);
    }
    // Voices far off under the noise of a room: several sine clusters with a syllable rhythm.
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / sampleRate;
        const double syllables = 0.5 + 0.5 * std::sin(2 * M_PI * 4.3 * t) * std::sin(2 * M_PI * 0.7 * t);
        murmur[i] = float(0.04 * syllables * (std::sin(2 * M_PI * 140 * t) + 0.6 * std::sin(2 * M_PI * 560 * t)))
            + 0.01f * gaussian(random);
    }
    made.emplace_back(u"hiss"_s, std::move(hiss));
    made.emplace_back(u"rumble"_s, std::move(rumble));
    made.emplace_back(u"mains hum"_s, std::move(hum));
    made.emplace_back(u"beeps"_s, std::move(beeps));
    made.emplace_back(u"chord"_s, std::move(chord));
    made.emplace_back(u"sweep"_s, std::move(sweep));
    made.emplace_back(u"breathing"_s, std::move(breath));
    made.emplace_back(u"murmur"_s, std::move(murmur));
    made.emplace_back(u"silence"_s, std::vector<float>(n, 0.0f));
    return made;
}

struct Clip
{
    QString kind; // "right", or what makes it a clip a floor must reject
    QString spoken; // the language spoken; empty for no words
    QString voice;
    QString text; // what was said; empty for no words
    QString set; // the language the engine is set to in the "set" mode
    bool detected = true; // decoded in Auto too
    std::vector<float> samples;
    int pace = 0; // words a minute
};

QJsonObject segmentJson(const WhisperSegment &segment)
{
    // The words' own tokens: those below the end of text (timestamps and markers come after it).
    constexpr int endOfText = 50257;
    double lowest = 1, sum = 0;
    int count = 0;
    QJsonArray own;
    for (qsizetype i = 0; i < segment.tokens.size() && i < segment.tokenLogProbs.size(); ++i) {
        if (segment.tokens[i] >= endOfText)
            continue;
        own.append(segment.tokenLogProbs[i]);
        const double p = std::exp(double(segment.tokenLogProbs[i]));
        lowest = std::min(lowest, p);
        sum += p;
        ++count;
    }
    return QJsonObject {
        { u"text"_s, segment.text },
        { u"start"_s, segment.start },
        { u"end"_s, segment.end },
        { u"textLogProb"_s, segment.textLogprob ? double(*segment.textLogprob) : QJsonValue() },
        { u"avgLogProb"_s, segment.avgLogprob },
        { u"noSpeech"_s, segment.noSpeechProb },
        { u"compression"_s, segment.compressionRatio },
        { u"temperature"_s, segment.temperature },
        { u"fitted"_s, segment.fittedWindow },
        { u"tokens"_s, count },
        { u"minTokenP"_s, count ? lowest : QJsonValue() },
        { u"meanTokenP"_s, count ? sum / count : QJsonValue() },
        { u"tokenLogProbs"_s, own },
    };
}

struct Tally
{
    int clips = 0, right = 0, rightKept = 0, rightDropped = 0, wrongKept = 0, keptRightText = 0;
    double engineErrors = 0;
};

} // namespace

int main(int argc, char **argv)
{
    qputenv("VELMORA_UNDER_TEST", "1");
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(u"*.info=false\n*.debug=false"_s);
    initializeMainExecutor();
    const QStringList arguments = app.arguments();
    const QStringList models = arguments.contains(u"--model"_s)
        ? argument(arguments, u"--model"_s).split(u',', Qt::SkipEmptyParts)
        : QStringList { u"base"_s, u"small"_s };
    const QStringList codes = arguments.contains(u"--languages"_s)
        ? argument(arguments, u"--languages"_s).split(u',', Qt::SkipEmptyParts)
        : QStringList { u"de"_s, u"fr"_s, u"es"_s };
    const int voiceCount = arguments.contains(u"--voices"_s) ? argument(arguments, u"--voices"_s).toInt() : 4;
    const QString only = argument(arguments, u"--only"_s);
    const QString outPath = argument(arguments, u"--out"_s);
    const qsizetype sentenceCount
        = arguments.contains(u"--sentences"_s) ? argument(arguments, u"--sentences"_s).toInt() : 1000;
    QList<int> paces;
    for (const QString &pace : argument(arguments, u"--paces"_s).split(u',', Qt::SkipEmptyParts))
        paces.append(std::clamp(pace.toInt(), 80, 400));
    if (voiceCount < 1 || voiceCount > variants().size()
        || (!only.isEmpty() && only != u"right"_s && only != u"wrong"_s)
        || std::any_of(codes.begin(), codes.end(), [](const QString &c) {
               return std::none_of(languages().begin(), languages().end(),
                   [&c](const Language &language) { return language.code == c; });
           })) {
        std::fprintf(stderr,
            "usage: bench_LanguageFloorTable [--model base,small] [--languages de,fr,es] [--voices 1-%lld]\n"
            "    [--out FILE] [--only right|wrong]\n",
            static_cast<long long>(variants().size()));
        return 2;
    }
    if (!SpeechFixture::available()) {
        std::fprintf(stderr, "espeak-ng and sox are needed\n");
        return 1;
    }
    QFile out;
    if (outPath.isEmpty() ? !out.open(stdout, QIODevice::WriteOnly)
                          : !(out.setFileName(outPath), out.open(QIODevice::WriteOnly | QIODevice::Truncate))) {
        std::fprintf(stderr, "can't write %s\n", qUtf8Printable(outPath));
        return 1;
    }

    // The clips, spoken once for every model.
    const QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    std::vector<Clip> clips;
    const auto add = [&](Clip clip) {
        if (clip.samples.empty()) {
            std::fprintf(stderr, "espeak-ng could not speak \"%s\"\n", qUtf8Printable(clip.text));
            return false;
        }
        clips.push_back(std::move(clip));
        return true;
    };
    const std::vector<Language> &all = languages();
    for (const QString &code : codes) {
        const Language &language
            = *std::find_if(all.begin(), all.end(), [&code](const Language &l) { return l.code == code; });
        // Each sentence in every voice, at a pace that changes with the sentence.
        if (only != u"wrong"_s)
            for (qsizetype s = 0; s < std::min(sentenceCount, language.sentences.size()); ++s)
                for (int v = 0; v < voiceCount; ++v) {
                    const QString voice = code + variants()[v];
                    const QList<int> spokenAt
                        = paces.isEmpty() ? QList<int> { 130 + int((s * 7 + v * 11) % 5) * 10 } : paces;
                    for (const int pace : spokenAt)
                        if (!add({ u"right"_s, code, voice, language.sentences[s], code, true,
                                speak(folder, language.sentences[s], voice, pace), pace }))
                            return 1;
                }
        if (only == u"right"_s)
            continue;
        // What a floor must reject with this language set.
        const QString next = codes[(codes.indexOf(code) + 1) % codes.size()];
        const Language &other
            = *std::find_if(all.begin(), all.end(), [&next](const Language &l) { return l.code == next; });
        if (next != code)
            for (qsizetype s = 0; s < 6; ++s)
                if (!add({ u"wrong language set"_s, next, next, other.sentences[s], code, false,
                        speak(folder, other.sentences[s], next, 160), 160 }))
                    return 1;
        for (const auto &[voice, text] : otherLanguageSentences())
            if (!add({ u"another language"_s, voice.section(u'-', 0, 0), voice, text, code, false,
                    speak(folder, text, voice, 160), 160 }))
                return 1;
        for (qsizetype s = 0; s < 3; ++s) {
            std::vector<float> backwards = speak(folder, language.sentences[s], code, 160);
            std::reverse(backwards.begin(), backwards.end());
            if (!add({ u"speech backwards"_s, QString(), code, QString(), code, true, std::move(backwards) }))
                return 1;
        }
        for (auto &[name, samples] : wordlessAudio())
            clips.push_back({ name, QString(), QString(), QString(), code, code == codes.first(), std::move(samples) });
    }
    std::fprintf(stderr, "[floor table] %zu clips\n", clips.size());

    std::map<QString, Tally> tallies;
    for (const QString &model : models) {
        TempHome home;
        RealWhisperEngine real;
        if (!real.setUp(model)) {
            std::fprintf(stderr, "the Whisper model %s can't be had\n", qUtf8Printable(model));
            return 1;
        }
        QElapsedTimer timer;
        timer.start();
        int stream = 0;
        std::map<QString, LocalWhisperTranscription *> setEngines;
        for (size_t c = 0; c < clips.size(); ++c) {
            const Clip &clip = clips[c];
            for (const QString &mode : { u"set"_s, u"detected"_s }) {
                if (mode == u"detected"_s && !clip.detected)
                    continue;
                // An engine per language set; in Auto one per clip, so that no clip's language holds the next.
                LocalWhisperTranscription *engine = nullptr;
                if (mode == u"set"_s) {
                    LocalWhisperTranscription *&made = setEngines[clip.set];
                    if (!made)
                        made = &real.engine(clip.set);
                    engine = made;
                } else {
                    engine = &real.engine(u"multi"_s);
                }
                const QString kept = real.transcribe(*engine, wavBytes(clip.samples), u"%1:system"_s.arg(++stream));
                const std::vector<RecordedDecode> decodes = real.recorder().take();
                QJsonArray decodeRows;
                QString lastText;
                for (const RecordedDecode &decode : decodes) {
                    QJsonArray segments;
                    QStringList texts;
                    QString language;
                    for (const WhisperDecodingResult &result : decode.results) {
                        language = result.language;
                        for (const WhisperSegment &segment : result.segments) {
                            segments.append(segmentJson(segment));
                            texts.append(segment.text);
                        }
                    }
                    lastText = texts.join(u' ');
                    decodeRows.append(QJsonObject {
                        { u"asked"_s, decode.options.language.value_or(u"detect"_s) },
                        { u"language"_s, language },
                        { u"text"_s, lastText },
                        { u"wer"_s, clip.text.isEmpty() ? QJsonValue() : wordErrorRate(clip.text, lastText) },
                        { u"segments"_s, segments },
                    });
                }
                const double keptErrors
                    = clip.text.isEmpty() ? (kept.isEmpty() ? 0.0 : 1.0) : wordErrorRate(clip.text, kept);
                out.write(QJsonDocument(QJsonObject {
                                            { u"model"_s, model },
                                            { u"mode"_s, mode },
                                            { u"kind"_s, clip.kind },
                                            { u"set"_s, clip.set },
                                            { u"spoken"_s, clip.spoken },
                                            { u"voice"_s, clip.voice },
                                            { u"pace"_s, clip.pace },
                                            { u"said"_s, clip.text },
                                            { u"kept"_s, kept },
                                            { u"keptWer"_s, keptErrors },
                                            { u"decodes"_s, decodeRows },
                                        })
                              .toJson(QJsonDocument::Compact)
                    + '\n');
                out.flush();

                // A clip is heard right when the decoder's last decode wrote the words said, near enough.
                const bool right
                    = clip.kind == u"right"_s && !decodes.empty() && wordErrorRate(clip.text, lastText) <= heardRight;
                Tally &tally = tallies[(clip.kind == u"right"_s ? clip.set : u"wrong with "_s + clip.set) + u' ' + model
                    + u' ' + mode];
                ++tally.clips;
                tally.right += right ? 1 : 0;
                tally.rightKept += right && !kept.isEmpty() ? 1 : 0;
                tally.rightDropped += right && kept.isEmpty() ? 1 : 0;
                tally.keptRightText += clip.kind == u"right"_s && !kept.isEmpty() && keptErrors <= heardRight ? 1 : 0;
                tally.wrongKept += clip.kind != u"right"_s && !kept.isEmpty() ? 1 : 0;
                tally.engineErrors += clip.kind == u"right"_s ? keptErrors : 0;
            }
            // Auto's engines are not used again.
            if (c % 20 == 19) {
                real.tearDown();
                setEngines.clear();
            }
        }
        real.tearDown();
        std::fprintf(stderr, "[floor table] %s: %.0f s\n", qUtf8Printable(model), double(timer.elapsed()) / 1000);
    }

    std::printf("| language, model, mode | clips | heard right | right kept | right dropped | kept within 30 %% | "
                "engine WER | wrong kept |\n|---|---|---|---|---|---|---|---|\n");
    for (const auto &[key, tally] : tallies)
        std::printf("| %s | %d | %d | %d | %d | %d | %.1f %% | %d |\n", qUtf8Printable(key), tally.clips, tally.right,
            tally.rightKept, tally.rightDropped, tally.keptRightText,
            key.startsWith(u"wrong"_s) ? 0.0 : 100 * tally.engineErrors / std::max(1, tally.clips), tally.wrongKept);
    return 0;
}
