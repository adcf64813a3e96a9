#pragma once

#include <QString>
#include <QWidget>

namespace vanti::ui {

class BackgroundImage;

// One line: a small square thumbnail of an image reference (web address, stored reference or
// path), then the caption and the reference, shortened when long. An empty reference gives no
// row at all. The row does not react to clicks.
class UrlImagePreview : public QWidget
{
    Q_OBJECT
public:
    UrlImagePreview(const QString &imageUrl, double size, const QString &label,
                    QWidget *parent = nullptr);

    // 40 characters or fewer whole; longer: the first 18, "...", the last 18.
    static QString formatUrl(const QString &url);

    QString imageUrl() const { return m_imageUrl; }
    BackgroundImage *thumbnail() const { return m_thumbnail; }
    // The text of the line before any eliding: label + formatUrl(imageUrl).
    QString lineText() const;

private:
    QString m_imageUrl;
    QString m_label;
    BackgroundImage *m_thumbnail = nullptr;
};

} // namespace vanti::ui
