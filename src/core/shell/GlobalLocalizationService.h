#pragma once

#include "core/shell/AppLocalizations.h"

#include <QObject>
#include <memory>

namespace vanti {

// Keeps the catalogue of the current language, so that code without a page can reach the same
// texts as the pages. Follows the locale service for the life of the process once initialised.
class GlobalLocalizationService : public QObject
{
    Q_OBJECT
public:
    static GlobalLocalizationService &instance();
    static void setInstance(GlobalLocalizationService *service);

    explicit GlobalLocalizationService(QObject *parent = nullptr);

    void initialize();
    // The stored catalogue, or English when none is stored yet.
    std::shared_ptr<const AppLocalizations> current() const;

Q_SIGNALS:
    void localizationChanged();

private:
    void updateLocalizations(const QLocale &locale);

    std::shared_ptr<const AppLocalizations> m_current;
    bool m_following = false;
};

// The current catalogue, for code that has no page.
inline std::shared_ptr<const AppLocalizations> currentLocalizations()
{
    return GlobalLocalizationService::instance().current();
}

} // namespace vanti
