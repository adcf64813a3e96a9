#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace vanti {

// The platform's share facility as ShareUtils needs it: a text share and a file share, each
// answering what the user did, or failing (throwing). Start-up installs the desktop's; with
// none installed every share answers unavailable.
class ShareFacility
{
public:
    // What the user did; the order matters (answers after these count as unavailable).
    enum class Status
    {
        completed,
        dismissed,
        unavailable
    };
    struct File
    {
        QString path;
        QString mimeType; // may be empty
    };

    virtual ~ShareFacility() = default;
    virtual QCoro::Task<Status> shareText(QString text, std::optional<QString> subject) = 0;
    virtual QCoro::Task<Status> shareFiles(QList<File> files, std::optional<QString> subject,
                                           std::optional<QString> text) = 0;

    static void install(std::shared_ptr<ShareFacility> facility);
    static std::shared_ptr<ShareFacility> installed();
};

} // namespace vanti
