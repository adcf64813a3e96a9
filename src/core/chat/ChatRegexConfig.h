#pragma once

#include "core/platform/Json.h"
#include "core/prompts/ChatRegexRules.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <memory>

namespace vanti {

// A chat session's regex rules: loaded once from its chat record, applied to copies on a worker
// thread, so that rules from an imported role card never hold up the window however long they
// run (the rule engine bounds each rule's work and skips a runaway rule).
class ChatRegexConfig
{
public:
    // Reads the rules of the record's API config and role config copies.
    void loadRegexConfig(const Record &chatRecord);

    bool regexEnabled() const { return m_rules->isEnabled(); }
    QList<RegexScript> regexScripts() const { return m_rules->scripts(); }
    std::shared_ptr<const ChatRegexRules> rules() const { return m_rules; }

    // A history as the model will see it: the "to_api" rules with their depth window (the
    // last message has depth 0); the list itself when nothing applies.
    QCoro::Task<QList<Record>> applyRegexRules(QList<Record> messages) const;
    // A finished reply: the "to_db" rules; the text itself when nothing applies.
    QCoro::Task<QString> applyRegexRules(QString text) const;

private:
    std::shared_ptr<const ChatRegexRules> m_rules = std::make_shared<const ChatRegexRules>();
};

} // namespace vanti
