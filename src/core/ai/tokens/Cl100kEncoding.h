#pragma once

#include "core/platform/Regex.h"

#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vanti {

// The cl100k_base byte-pair encoding: the text is split by the encoding's pre-tokenizer pattern,
// each piece is taken as UTF-8 bytes and merged pair by pair, lowest rank first, into tokens of
// the published vocabulary. Special-token markers such as "<|endoftext|>" are ordinary text here.
// Immutable once loaded; safe to share between threads.
class Cl100kEncoding
{
public:
    // Reads the encoder file of the tiktoken package ({"pat_str", "special_tokens",
    // "bpe_ranks"}). Null, with the reason in *error, when the data is not usable.
    static std::unique_ptr<Cl100kEncoding> fromJson(QByteArrayView data, QString *error = nullptr);
    // The vocabulary embedded in the application.
    static std::unique_ptr<Cl100kEncoding> loadEmbedded(QString *error = nullptr);

    std::vector<uint32_t> encode(const QString &text) const;
    qsizetype countTokens(const QString &text) const;
    size_t vocabularySize() const { return m_entries; }

    // Rank of one byte sequence, or -1 when it is no token.
    qint64 rankOf(std::string_view bytes) const;

private:
    Cl100kEncoding() = default;
    void insert(std::string_view bytes, uint32_t rank);
    // Calls sink(rank) for each token of one pre-tokenized piece.
    template <typename Emit> void encodePiece(std::string_view piece, Emit &&sink) const;
    template <typename Emit> void encodeText(const QString &text, Emit &&sink) const;

    struct Slot
    {
        uint32_t offset = 0;
        uint32_t length = 0; // 0: empty slot
        uint32_t rank = 0;
    };
    std::string m_bytes;       // every token's bytes, back to back
    std::vector<Slot> m_slots; // open addressing, power-of-two size
    size_t m_entries = 0;
    Regex m_pattern;
};

} // namespace vanti
