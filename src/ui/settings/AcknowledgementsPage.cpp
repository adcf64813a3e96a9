/*
 * Builds a scrolling page of cards that credit third-party components, and opens the licence text
 * of a component on request. entries() supplies a fresh list, from which the constructor makes one
 * card each; licenseLabel() and chipTint() turn an entry's licence type into the caption and
 * colour of its chip. A click hands that entry to showLicenseDialog(), which reads the text from
 * the Qt resources. Those have to be registered first, so the constructor does that before
 * anything else.
 */
#include "ui/settings/AcknowledgementsPage.h"

#include "core/platform/Bilingual.h"
#include "core/shell/ToastUtils.h"
#include "ui/common/AnimatedGradientBackground.h"
#include "ui/common/PageTitleBar.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

// Stands outside the namespace because Q_INIT_RESOURCE declares the generated init function where
// it is expanded; inside vanti::ui it would name a function that does not exist, and linking would
// fail.
static void initLicenseResources()
{
    // Needed when the resources come from a static library, where the linker may drop their
    // self-registration; repeated calls do no harm.
    Q_INIT_RESOURCE(licenses);
}

namespace vanti::ui {

QString licenseLabel(LicenseType type)
{
    // There is no default case, so the compiler can warn about an enumerator added without a
    // label; a value outside the enum ends at the empty string below.
    switch (type) {
    case LicenseType::mit: return QStringLiteral("MIT");
    case LicenseType::bsd3Clause: return QStringLiteral("BSD-3-Clause");
    case LicenseType::bsd2Clause: return QStringLiteral("BSD-2-Clause");
    case LicenseType::apache2: return QStringLiteral("Apache-2.0");
    case LicenseType::bsl: return QStringLiteral("BSL");
    case LicenseType::lgpl3: return QStringLiteral("LGPL-3.0");
    case LicenseType::publicDomain: return QStringLiteral("Public Domain");
    case LicenseType::icu: return QStringLiteral("ICU");
    case LicenseType::gpl3: return QStringLiteral("GPL-3.0");
    }
    return {};
}

QString licenseTypeName(LicenseType type)
{
    // Indexed by the enum's numeric value, so the order must match LicenseType exactly: lgpl3 has
    // value 5 and picks names[5], giving "LicenseType.lgpl3". A new enumerator needs its entry at
    // the same place, or the read runs past the array.
    static const char *names[] = {"mit",  "bsd3Clause", "bsd2Clause",   "apache2",
                                  "bsl", "lgpl3",      "publicDomain", "icu", "gpl3"};
    return QStringLiteral("LicenseType.") + QLatin1String(names[int(type)]);
}

namespace {

QColor chipTint(LicenseType type)
{
    switch (type) {
    case LicenseType::mit: return QColor(0x16, 0xA3, 0x4A);
    case LicenseType::bsd3Clause:
    case LicenseType::bsd2Clause: return QColor(0x0E, 0xA5, 0xE9);
    case LicenseType::apache2: return QColor(0xE1, 0x1D, 0x48);
    case LicenseType::lgpl3:
    case LicenseType::gpl3: return QColor(0x67, 0x50, 0xA4);
    case LicenseType::publicDomain: return QColor(0x64, 0x74, 0x8B);
    // Covers bsl and icu, and would also take a new licence type without a compiler warning.
    default: return QColor(0xF5, 0x9E, 0x0B);
    }
}

} // namespace

// The descriptions pass through T::pick() on each call, so the list is built anew and not kept.
// Licence type and text file are set separately; change them together so that chip and dialog
// agree.
QList<AcknowledgementsPage::Entry> AcknowledgementsPage::entries()
{
    const auto asset = [](const char *pkg) {
        // asset("libssl3") gives ":/assets/licenses/libssl3.txt"; a file of that name has to be in
        // the resources, or a click on the chip ends in the error toast.
        return QStringLiteral(":/assets/licenses/%1.txt").arg(QLatin1String(pkg));
    };
    return {
        {QStringLiteral("Qt 6"), T::pick("跨平台应用与界面框架", "Cross-platform application and UI framework"),
         LicenseType::lgpl3, asset("libqt6core6")},
        {QStringLiteral("Qt WebEngine"), T::pick("显示 LivePage 的网页引擎", "Web engine that shows LivePages"),
         LicenseType::lgpl3, asset("libqt6webenginecore6")},
        {QStringLiteral("QCoro"), T::pick("Qt 的 C++ 协程支持", "C++ coroutines for Qt"),
         LicenseType::mit, asset("libqcoro6core0")},
        {QStringLiteral("JSON for Modern C++"), T::pick("JSON 读写库", "JSON library"),
         LicenseType::mit, asset("nlohmann-json3-dev")},
        {QStringLiteral("SQLite"), T::pick("嵌入式 SQL 数据库引擎", "Embedded SQL database engine"),
         LicenseType::publicDomain, asset("libsqlite3-0")},
        {QStringLiteral("PCRE2"), T::pick("Perl 兼容正则表达式", "Perl-compatible regular expressions"),
         LicenseType::bsd3Clause, asset("libpcre2-16-0")},
        {QStringLiteral("ICU"), T::pick("Unicode 与国际化支持", "Unicode and internationalisation support"),
         LicenseType::icu, asset("libicu72")},
        {QStringLiteral("MD4C"), T::pick("Markdown 解析器", "Markdown parser"),
         LicenseType::mit, asset("libmd4c0")},
        {QStringLiteral("OpenSSL"), T::pick("TLS 与加密库", "TLS and cryptography library"),
         LicenseType::apache2, asset("libssl3")},
        {QStringLiteral("mpv"), T::pick("音频播放（朗读、铃声、语音通话）", "Audio playback (read-aloud, ringtone, voice calls)"),
         LicenseType::gpl3, asset("libmpv2")},
        {QStringLiteral("ONNX Runtime"), T::pick("语音检测的推理引擎", "Inference engine of voice detection"),
         LicenseType::mit, asset("onnxruntime")},
        {QStringLiteral("Silero VAD"), T::pick("语音活动检测模型", "Voice activity detection model"),
         LicenseType::mit, asset("silero-vad")},
    };
}

AcknowledgementsPage::AcknowledgementsPage(QWidget *parent) : QWidget(parent)
{
    initLicenseResources();
    setObjectName(QStringLiteral("AcknowledgementsPage"));
    setWindowTitle(T::pick("致谢", "Acknowledgements"));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    auto *body = new QWidget;
    root->addWidget(new AnimatedGradientBackground(body, this));
    // The bar lies over the gradient, which runs on behind it.
    QVBoxLayout *outer = PageTitleBar::layOutPage(body, windowTitle(), nullptr, true);
    auto *thanks = new QLabel(T::pick("感谢以下开源项目", "Thanks to the following open source projects"),
                              this);
    thanks->setAlignment(Qt::AlignCenter);
    outer->addWidget(thanks);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // QScrollArea::setWidget() turns on the content's autoFillBackground; the second selector
    // reaches that widget, one level below the viewport, so the gradient stays visible.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto *content = new QWidget(scroll);
    auto *column = new QVBoxLayout(content);
    for (const Entry &e : entries()) {
        auto *card = new QFrame(content);
        card->setObjectName(QStringLiteral("ackCard"));
        // The id selector keeps the dark panel off the labels inside, which are frames too.
        card->setStyleSheet(QStringLiteral("#ackCard { background: rgba(0,0,0,110); border-radius: 10px; }"));
        auto *row = new QHBoxLayout(card);
        auto *texts = new QVBoxLayout;
        auto *name = new QLabel(e.name, card);
        QFont f = name->font();
        f.setBold(true);
        name->setFont(f);
        name->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
        auto *desc = new QLabel(e.description, card);
        desc->setStyleSheet(QStringLiteral("color: rgba(255,255,255,170); background: transparent;"));
        texts->addWidget(name);
        texts->addWidget(desc);
        row->addLayout(texts, 1);
        auto *chip = new QPushButton(licenseLabel(e.license), card);
        chip->setObjectName(QStringLiteral("licenseChip"));
        // name() yields the "#rrggbb" form that style sheets read: the tint for mit becomes
        // "#16a34a".
        chip->setStyleSheet(QStringLiteral("QPushButton { border-radius: 10px; padding: 3px 10px;"
                                           " background: %1; color: white; }")
                                .arg(chipTint(e.license).name()));
        // The entry is captured by value: the list from entries() is gone once the loop ends, long
        // before a click.
        connect(chip, &QPushButton::clicked, this, [this, e] { showLicenseDialog(e); });
        row->addWidget(chip);
        column->addWidget(card);
    }
    column->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);
}

// The text is read in full before a dialog exists, so a failed open leaves no empty window behind.
// The page is the dialog's parent, but closing deletes it, so callers must not keep the returned
// pointer past that.
QWidget *AcknowledgementsPage::showLicenseDialog(const Entry &entry)
{
    QFile file(entry.asset);
    if (!file.open(QIODevice::ReadOnly)) {
        ToastUtils::showError(T::pick("错误", "Error") + QStringLiteral(": ") + file.errorString());
        return nullptr;
    }
    const QString text = QString::fromUtf8(file.readAll());
    auto *dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(entry.name + QLatin1Char(' ') + T::pick("许可证", "License"));
    dialog->resize(640, 560);
    auto *layout = new QVBoxLayout(dialog);
    auto *view = new QPlainTextEdit(text, dialog);
    view->setReadOnly(true);
    view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(view);
    auto *buttons = new QDialogButtonBox(dialog);
    auto *close = buttons->addButton(T::pick("关闭", "Close"), QDialogButtonBox::RejectRole);
    connect(close, &QPushButton::clicked, dialog, &QDialog::close);
    layout->addWidget(buttons);
    // open() shows the dialog window-modally and returns at once, so the caller gets it while it
    // is still on screen; exec() would block until it had closed.
    dialog->open();
    return dialog;
}

} // namespace vanti::ui
