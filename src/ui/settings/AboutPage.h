#pragma once

#include <QWidget>

namespace vanti::ui {

// The product's name, tagline and version.
class AboutPage : public QWidget
{
    Q_OBJECT
public:
    explicit AboutPage(QWidget *parent = nullptr);
    static QString versionLine(const QString &version, const QString &build);
};

} // namespace vanti::ui
