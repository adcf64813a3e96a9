#pragma once

#include "core/chatlist/ChatRecordForm.h"
#include "core/platform/Json.h"

#include <QString>
#include <functional>
#include <optional>

namespace vanti {

// The complete record of a new chat, built from the new chat dialog's choices and the stored
// default display settings: title, greeting, the chosen configs and every per-chat setting
// in their fixed key order. Time and id come from the given sources (the app's clock and a
// new UUID by default), so that the same choices always give the same record in tests.
class NewChatRecordBuilder
{
public:
    using MicrosSource = std::function<qint64()>;
    using IdSource = std::function<QString()>;

    NewChatRecordBuilder();
    NewChatRecordBuilder(MicrosSource now, IdSource newId);

    Record build(const ChatRecordForm &form, const std::optional<Record> &displayDefaults) const;

    // The chosen roles that still exist, in the order chosen (a group keeps them all, a
    // single chat only the first).
    static QList<Record> resolveRoles(const ChatRecordForm &form);
    static Record resolveMask(const ChatRecordForm &form);
    static Record resolveApi(const ChatRecordForm &form);
    // The title in the current language; the mask enters only a single chat's title.
    static QString title(bool group, const QList<Record> &roles, const Record &mask);

    // Colour fallbacks as stored: 32-bit ARGB integers.
    static constexpr qint64 kBlack = 4278190080;
    static constexpr qint64 kBlue = 4280391411;
    static constexpr qint64 kWhite = 4294967295;

private:
    MicrosSource m_now;
    IdSource m_newId;
};

} // namespace vanti
