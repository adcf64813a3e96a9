#pragma once

#include "tests/support/ToastText.h"
// Shared by the mask page and mask dialog tests: a fresh preference store and documents
// folder per test, a picture file to pick, and the pick and crop dialogs answered by hooks.

#include "core/platform/AppPaths.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/PathUtils.h"
#include "tests/support/ShellFixture.h"
#include "ui/common/CropDialog.h"
#include "ui/common/CropHelper.h"
#include "ui/common/FilePicker.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <memory>

namespace vanti::test::masks {

using vanti::test::toastText;

class MaskFixture
{
public:
    MaskFixture()
    {
        QDir(m_dir.path()).mkpath(QStringLiteral("documents"));
        QDir(m_dir.path()).mkpath(QStringLiteral("cache"));
        PathUtils::setRootsForTests(documents(), m_dir.path() + QStringLiteral("/cache"));
        ToastUtils::clearSnackBars();
    }
    ~MaskFixture()
    {
        ui::FilePicker::setHookForTests({});
        ui::CropHelper::setDialogHookForTests({});
        PathUtils::resetForTests();
        ToastUtils::clearSnackBars();
    }
    QString documents() const { return m_dir.path() + QStringLiteral("/documents"); }
    QString root() const { return m_dir.path(); }

    // A picture worth looking at, written to `name` in the fixture's folder (format by name).
    QString picture(const QString &name, const QColor &color = QColor(70, 120, 200)) const
    {
        QImage image(300, 200, QImage::Format_RGB32);
        image.fill(color);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(250, 220, 150));
        p.drawEllipse(QPointF(150, 90), 45, 45);
        p.setBrush(QColor(40, 40, 60));
        p.drawRect(0, 150, 300, 50);
        p.end();
        const QString path = m_dir.path() + QLatin1Char('/') + name;
        image.save(path,
                   QFileInfo(name).suffix().toLower() == QLatin1String("png") ? "PNG" : "JPG");
        return path;
    }

    // The next picks answer `file` (empty: cancelled) and the crop dialog saves (or cancels).
    static void answerPicks(const QString &file, bool cropSaves = true)
    {
        ui::FilePicker::setHookForTests([file](const ui::FilePicker::Request &) {
            return file.isEmpty() ? QStringList() : QStringList{file};
        });
        ui::CropHelper::setDialogHookForTests([cropSaves](ui::CropDialog &dialog) {
            if (cropSaves)
                dialog.save();
            else
                dialog.reject();
        });
    }

    QStringList avatarFiles() const
    {
        return QDir(documents()).entryList({QStringLiteral("avatar_*")}, QDir::Files, QDir::Name);
    }
    static QStringList cropFiles()
    {
        return QDir(AppPaths::temporaryDir()).entryList({QStringLiteral("crop_*")}, QDir::Files);
    }

    ShellFixture shell;

private:
    QTemporaryDir m_dir;
};

} // namespace vanti::test::masks
