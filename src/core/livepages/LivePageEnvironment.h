#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QString>
#include <optional>

namespace vanti {

// What a live page reads as window.vanti.env: the user's LivePage variables with the chat's
// environment ("role", "mask") laid over them, texts that read as decimal numbers turned into
// numbers, and the chat's newest messages as "history".
class LivePageEnvironment
{
public:
    // The number of newest visible messages a page gets as "history".
    static constexpr int historyLength = 10;

    // The merged environment for a page opened in `chatId` (empty, or "0", for none: no
    // history). Never fails: a failed history read leaves "history" out, and any other
    // failure gives the chat environment as it is (or an empty map).
    static QCoro::Task<Record> load(QString chatId, std::optional<Record> chatEnvironment);

    // The map with every text that reads as a whole decimal number (optional sign, blanks
    // around ignored) made that integer, and every other text that reads as a decimal
    // floating-point number (fraction and exponent optional) made that double; other values,
    // and texts such as "0x10", "NaN" or "abc", stay. Key order is kept.
    static Record convertNumbers(const Record &values);
};

} // namespace vanti
