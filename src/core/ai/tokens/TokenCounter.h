#pragma once

#include "core/platform/Json.h"

#include <QList>
#include <QString>
#include <memory>

namespace vanti {

class Cl100kEncoding;

// The process-wide token counter (cl100k_base). Counts are shown for information only; no
// request budget uses them. The vocabulary is loaded on first use and shared afterwards.
class TokenCounter
{
public:
    static TokenCounter &instance();

    // Tokens of one text; never fails ("<|endoftext|>" and the like count as ordinary text).
    qsizetype countTokens(const QString &text) const;
    // Tokens of the role text + tokens of the content text + 3.
    qsizetype countMessageTokens(const QString &role, const QString &content) const;
    // Sum of the message counts of the "role" and "content" texts of every entry + 3.
    qsizetype countContextTokens(const QList<Record> &messages) const;

    // Whether the real encoding is in use. When the vocabulary could not be loaded, texts are
    // counted by an estimate instead: one token per four UTF-8 bytes, rounded up; what shows
    // the counts must then say that they are estimates.
    bool hasEncoding() const { return bool(_encoding) && !m_estimateForTests; }
    // Tests: count by the estimate as if the vocabulary were missing.
    void setEstimateForTests(bool estimate) { m_estimateForTests = estimate; }

private:
    TokenCounter();
    ~TokenCounter();
    TokenCounter(const TokenCounter &) = delete;
    TokenCounter &operator=(const TokenCounter &) = delete;

    // The counter asks for the encoding of the model "gpt-4", which is cl100k_base.
    std::unique_ptr<const Cl100kEncoding> _encoding;
    bool m_estimateForTests = false;
};

} // namespace vanti
