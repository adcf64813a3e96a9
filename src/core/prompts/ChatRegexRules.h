#pragma once

#include "core/platform/Json.h"
#include "core/platform/Regex.h"
#include "core/prompts/RegexScript.h"

#include <QList>
#include <QString>
#include <optional>

namespace vanti {

// The regex rules of one chat: the rules of the chat's API config copy followed by its role
// config copy, loaded once from the chat record, patterns compiled once. "to_api" rules rewrite
// copies of the history sent to the model, "to_db" rules a finished reply before it is stored.
//
// A loaded set never changes; applying it is const and touches nothing shared, so it can run on
// a worker thread, and several threads may apply one set at once.
class ChatRegexRules
{
public:
    // Off, without rules.
    ChatRegexRules() = default;

    // Reads the chat record's "api" and "role" copies, each by either key pair ("regexEnabled"
    // else "regex_enabled", "regexSettings" else "regex_settings_json"). A switch is a boolean
    // or a text ("true" in any letter case is on); the rules load when either switch is on, the
    // API config's first. A list is JSON text or a decoded list; malformed text or anything but
    // a list drops that config's list only. A switch of another kind, or one rule that is not an
    // object or fails RegexScript::fromJson, turns regex off for the whole chat. Never throws.
    static ChatRegexRules load(const Record &chatRecord);

    bool isEnabled() const { return m_enabled; }
    // The chat's rules in application order.
    QList<RegexScript> scripts() const;
    // Whether applying can change anything: on and with rules.
    bool isActive() const { return m_enabled && !m_rules.isEmpty(); }

    // The history the model will see: when active, applyMessagesRegex, else the list as given.
    QList<Record> applyRegexRules(const QList<Record> &messages) const;
    // A finished reply: when active, applySingleTextRegex, else the text as given.
    QString applyRegexRules(const QString &text) const;

    // A new list of new message maps with the enabled "to_api" rules applied, in order, to each
    // message's "content" text; the last message has depth 0 and a rule touches a message when
    // its depth lies within [minDepth, maxDepth] (bounds inclusive, absent ones open). Content
    // that is not text is left alone. A rule whose pattern does not compile is skipped. One
    // rule's matching steps are budgeted over its whole pass: a rule that runs out is skipped
    // for the rest of the pass with one log line, keeping what it already rewrote.
    QList<Record> applyMessagesRegex(const QList<Record> &messages) const;

    // The enabled "to_db" rules applied, in order, to one reply; depths play no part.
    QString applySingleTextRegex(const QString &text) const;

private:
    struct Rule
    {
        RegexScript script;
        std::optional<Regex> regex; // none: the pattern does not compile
    };

    bool m_enabled = false;
    QList<Rule> m_rules;
};

} // namespace vanti
