/*
 * Gathers the findings of a smoke start as text instead of stopping at the first one. One worker
 * task lists the paths, notes each that is not a regular file, then sends a tiny page through the
 * converter. The caller awaits the result and takes an empty fault list as success.
 */
#include "app/SmokeCheck.h"

#include "core/platform/AppLayout.h"
#include "core/platform/WorkerTask.h"
#include "core/tools/HtmlToMarkdown.h"
#include "core/voice/OnnxRuntimeLoader.h"
#include "core/voice/VoiceActivityDetector.h"
#include "core/voice/VoiceCallSession.h"
#include "ui/media/MediaModule.h"
#include "ui/webview/WebViewModule.h"

#include <QFileInfo>

namespace vanti::app {

namespace {

QStringList partPaths()
{
    // A module linked into the program has no library file of its own to look for, so its path is
    // left out; listed, it would count as missing.
    return {
#ifndef VANTI_WEBVIEW_LINKED
        AppLayout::privateLibrary(QLatin1String(ui::WebViewModule::fileName)),
#endif
#ifndef VANTI_MEDIA_LINKED
        AppLayout::privateLibrary(QLatin1String(ui::MediaModule::fileName)),
#endif
        OnnxRuntimeLoader::defaultLibraryPath(),
        VoiceActivityDetector::modelPath(VoiceCallSession::Options().assetBase),
        HtmlToMarkdown::program(),
    };
}

// The converter's answer for a small page, or why there is none.
QStringList convertPage()
{
    const QString html =
        QStringLiteral("<html><body><h1>Smoke</h1><p>A <b>bold</b> word.</p></body></html>");
    try {
        const QString markdown = HtmlToMarkdown::convert(html, HtmlToMarkdown::mainContentStyle());
        // Two fragments are looked for, not the whole answer, so differences in spacing or blank
        // lines do not count as faults.
        if (markdown.contains(QLatin1String("# Smoke")) &&
            markdown.contains(QLatin1String("**bold**")))
            return {};
        return {QStringLiteral("the page converter answered unexpected Markdown: ") + markdown};
    } catch (const HtmlToMarkdown::Refused &refused) {
        // Failures become text here because an exception leaving this function would lose the
        // missing paths already collected.
        return {QStringLiteral("the page converter (%1) refused a page: %2")
                    .arg(HtmlToMarkdown::program(), refused.message())};
    } catch (const std::exception &e) {
        return {QStringLiteral("the page converter (%1) failed: %2")
                    .arg(HtmlToMarkdown::program(), QString::fromUtf8(e.what()))};
    }
}

} // namespace

QCoro::Task<PartsCheck> checkParts()
{
    // The files are looked at and the converter is waited for on a worker, as the app does.
    auto checking = runOnWorker([] {
        PartsCheck check;
        check.parts = partPaths();
        for (const QString &path : std::as_const(check.parts)) {
            if (!QFileInfo(path).isFile())
                check.faults << QStringLiteral("missing: ") + path;
        }
        // This runs even when paths are missing, and an empty list adds nothing.
        check.faults << convertPage();
        return check;
    });
    co_return co_await std::move(checking);
}

} // namespace vanti::app
