#pragma once

#include "core/platform/ShareFacility.h"
#include "core/platform/VantiError.h"

#include <QFileInfo>
#include <QList>
#include <QStringList>

namespace vanti::test {

// A share facility that answers what the test sets and keeps what it was given, so that a
// page's reaction to a completed, dismissed or failed share can be checked.
class RecordingShareFacility : public ShareFacility
{
public:
    QCoro::Task<Status> shareText(QString text, std::optional<QString> subject) override
    {
        texts << text;
        subjects << subject.value_or(QString());
        if (failText)
            throw VantiError(QString::fromLatin1("no text target"));
        co_return textStatus;
    }
    QCoro::Task<Status> shareFiles(QList<File> files, std::optional<QString> subject,
                                   std::optional<QString> text) override
    {
        for (const File &file : files) {
            paths << file.path;
            existed << QFileInfo::exists(file.path);
        }
        fileSubjects << subject.value_or(QString());
        fileTexts << text.value_or(QString());
        if (failFiles)
            throw VantiError(QString::fromLatin1("no file target"));
        co_return fileStatus;
    }

    Status fileStatus = Status::completed;
    Status textStatus = Status::completed;
    bool failFiles = false;
    bool failText = false;

    QStringList paths;
    QList<bool> existed; // whether each file was there when it was shared
    QStringList fileSubjects;
    QStringList fileTexts;
    QStringList texts;
    QStringList subjects;
};

} // namespace vanti::test
