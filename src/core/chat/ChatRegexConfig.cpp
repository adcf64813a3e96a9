/*
 * Runs a chat's regex rules on a thread-pool worker and hands the rewritten history or reply back
 * to the awaiting coroutine. loadRegexConfig() swaps in a fresh immutable rule set, and both
 * applyRegexRules() overloads take their own shared reference to it, so a reload affects later
 * calls only. When no rule is active the input comes back without a worker being used.
 */
#include "core/chat/ChatRegexConfig.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace vanti {

namespace {

// Named futures: GCC 12 mishandles temporaries inside co_await expressions.
QFuture<QList<Record>> rewriteHistory(std::shared_ptr<const ChatRegexRules> rules,
                                      QList<Record> messages)
{
    // Rules and messages are moved into the task, so the worker owns its inputs and needs nothing
    // from the caller's frame.
    return QtConcurrent::run([rules = std::move(rules), messages = std::move(messages)] {
        return rules->applyMessagesRegex(messages);
    });
}

QFuture<QString> rewriteReply(std::shared_ptr<const ChatRegexRules> rules, QString text)
{
    return QtConcurrent::run([rules = std::move(rules), text = std::move(text)] {
        return rules->applySingleTextRegex(text);
    });
}

} // namespace

void ChatRegexConfig::loadRegexConfig(const Record &chatRecord)
{
    m_rules = std::make_shared<const ChatRegexRules>(ChatRegexRules::load(chatRecord));
}

QCoro::Task<QList<Record>> ChatRegexConfig::applyRegexRules(QList<Record> messages) const
{
    // The rules stay alive with the worker even when this config is reloaded meanwhile.
    std::shared_ptr<const ChatRegexRules> rules = m_rules;
    if (!rules->isActive() || messages.isEmpty())
        co_return messages;
    QFuture<QList<Record>> rewritten = rewriteHistory(std::move(rules), std::move(messages));
    co_return co_await rewritten;
}

QCoro::Task<QString> ChatRegexConfig::applyRegexRules(QString text) const
{
    std::shared_ptr<const ChatRegexRules> rules = m_rules;
    if (!rules->isActive())
        co_return text;
    QFuture<QString> rewritten = rewriteReply(std::move(rules), std::move(text));
    co_return co_await rewritten;
}

} // namespace vanti
