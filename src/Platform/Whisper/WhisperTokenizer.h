#pragma once

#include "Platform/Whisper/WhisperModelFile.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <span>
#include <vector>

namespace velmora::whisper {

// The byte-level BPE vocabulary of a Whisper model and its special tokens. Regular tokens are
// the file's byte strings; the special ones follow them: end of text, start of transcript, the
// languages, translate, transcribe, start of LM, start of previous text, no speech, no
// timestamps, then 1501 timestamps of 20 ms each.
class WhisperTokenizer final
{
public:
    static constexpr int timestampCount = 1501;
    static constexpr float secondsPerTimestamp = 0.02f;

    WhisperTokenizer(const WhisperVocabulary &vocabulary, int vocabularySize);

    // The language codes in the order of their tokens.
    static const QStringList &languageCodes();

    int vocabularySize() const { return m_size; }
    bool isMultilingual() const { return m_multilingual; }
    int endOfText() const { return m_eot; }
    int startOfTranscript() const { return m_eot + 1; }
    int translate() const { return m_timestampBegin - 6; }
    int transcribe() const { return m_timestampBegin - 5; }
    int startOfLm() const { return m_timestampBegin - 4; }
    int startOfPrevious() const { return m_timestampBegin - 3; }
    int noSpeech() const { return m_timestampBegin - 2; }
    int noTimestamps() const { return m_timestampBegin - 1; }
    int timestampBegin() const { return m_timestampBegin; }
    bool isTimestamp(int token) const { return token >= m_timestampBegin && token < m_size; }
    bool isText(int token) const { return token >= 0 && token < m_eot; }

    int languageCount() const { return m_languages; }
    // Tokens of the languages this vocabulary has.
    std::optional<int> languageToken(const QString &code) const;
    // The code of a language token; empty for any other token.
    QString languageCode(int token) const;

    // "<|en|>", "<|0.42|>", … for special tokens, the raw bytes for regular ones.
    QByteArray tokenBytes(int token) const;
    // Text of the tokens; special ones are left out when skipSpecial.
    QString decode(std::span<const int> tokens, bool skipSpecial = true) const;
    // Byte-level BPE: pieces split like GPT-2 text, bytes merged by lowest token id.
    QList<int> encode(const QString &text) const;
    // Tokens made only of symbols that are not speech (brackets, musical notes, …).
    QList<int> nonSpeechTokens() const;

private:
    // The id of a regular token's bytes; -1 when none has them.
    int idOf(QByteArrayView bytes) const;

    WhisperVocabulary m_vocabulary;
    // Regular token ids ordered by their bytes, for idOf.
    std::vector<int32_t> m_byBytes;
    int m_size = 0;
    int m_eot = 0;
    int m_timestampBegin = 0;
    int m_languages = 0;
    bool m_multilingual = false;
};

} // namespace velmora::whisper
