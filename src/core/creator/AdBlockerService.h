#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

namespace vanti {

// The process-wide element-hiding rules of the image browser. A rule is "<domain>##<selector>"
// (an empty domain applies everywhere); for a page address the service answers the selectors
// of the rules whose domain is the address's host or a parent of it. It answers selectors
// only: the browser's web view turns them into hidden elements. Rules live in memory; the one
// switch is the preference "ad_blocker_enabled" (absent: on).
class AdBlockerService
{
public:
    static AdBlockerService &instance();

    // Reads the switch again (each call); a value that cannot be read is logged and leaves the
    // switch as it was.
    QCoro::Task<void> initialize();

    // Adds a rule text unchanged. A text without "##" is no rule, and a text already held is
    // not added again: the browser adds its built-in rules at every start of its page.
    void addTestRule(const QString &rule);

    // The selectors for a page address, in rule order (duplicates and empty selectors kept);
    // none while disabled or for an empty address.
    QStringList getCssRulesForUrl(const QString &url) const;
    QStringList getAllCssRules() const { return m_rules; }

    bool enabled() const { return m_enabled; }

    // Whether a rule's domain applies to an address: an empty domain always; otherwise the
    // address's host (lower case) equals the domain or ends with "." + domain. An address that
    // does not parse matches when it holds the domain anywhere (both lower case).
    static bool _isDomainMatch(const QString &url, const QString &domain);

    // Back to the state of a new process (tests).
    void resetForTests();

private:
    AdBlockerService() = default;
    void _loadSettings();

    bool m_enabled = true;
    QStringList m_rules;
};

} // namespace vanti
