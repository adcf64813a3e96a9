/*
 * Brings a character card from a picked file or a link to the role editor, as a chain of
 * coroutines that each await the next. The roads meet in openWithImportedData, which maps the card
 * to role fields, lets handleCharacterBook offer the embedded world book and then calls the
 * openEditor hook. PNG files and links go through passSameName first, and a declined overwrite
 * ends the import there. A picked file is read and parsed on a worker, while the questions and the
 * editor are reached through m_hooks.
 */
#include "core/roles/CardImportFlow.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Notifier.h"
#include "core/platform/Text.h"
#include "core/platform/UserFile.h"
#include "core/platform/VantiError.h"
#include "core/platform/Worker.h"
#include "core/roles/CardLinkImport.h"
#include "core/roles/CardReader.h"
#include "core/roles/CharacterCard.h"
#include "core/roles/WorldBook.h"

#include <QFileInfo>

namespace vanti {

namespace {

// On a worker: the read and the parse of a card that may carry a large world book.
Record readJsonObject(const QString &path)
{
    // As large as a card downloaded by its link may be.
    const UserFile::Reading file = UserFile::readNow(path, CardLinkImport::kMaxBodyBytes);
    if (!file.ok())
        throw VantiError(file.error);
    const QByteArray &bytes = file.bytes;
    // A leading byte-order mark is UTF-8 like the rest (the decoder passes over it, as every
    // JSON reader of the app does); a text decoded and encoded again would lose it.
    if (!QByteArrayView(bytes).isValidUtf8())
        throw VantiError(T::pick("文件不是UTF-8文本", "The file is not UTF-8 text"));
    // The UTF-8 check comes before the parse so that a file in another encoding gets its own
    // message instead of the one for broken JSON.
    auto value = json::tryParse(bytes);
    if (!value)
        throw VantiError(T::pick("无效的JSON数据", "Invalid JSON data"));
    if (!value->is_object())
        throw VantiError(T::pick("角色卡数据不是JSON对象", "The role card data is not a JSON object"));
    // Moved out of the optional, since returning *value plainly would copy the whole card with its
    // world book.
    return std::move(*value);
}

} // namespace

QCoro::Task<void> CardImportFlow::importFile(QString path)
{
    // Only the text after the last dot counts: "Ann.v2.PNG" gives "png" and takes the PNG road.
    const QString extension = QFileInfo(path).suffix().toLower();
    if (extension == QLatin1String("png")) {
        auto importing = processPngFile(path);
        co_await importing;
    } else if (extension == QLatin1String("json")) {
        auto importing = processJsonFile(path);
        co_await importing;
    }
}

QCoro::Task<void> CardImportFlow::processJsonFile(QString path)
{
    QString failure;
    // The hand-over is inside the try as well, so a card that the field mapping refuses is shown
    // with the same prefix as a file that cannot be read.
    try {
        // The lambda holds its own copy of path because it runs on another thread.
        auto reading = worker::run([path] { return readJsonObject(path); });
        const Record card = co_await reading;
        // This road asks no same-name question, so the editor is told that no overwrite was
        // confirmed.
        auto handing = openWithImportedData(std::nullopt, card, false);
        co_await handing;
    } catch (const std::exception &e) {
        failure = exceptionText(e);
    }
    if (!failure.isEmpty())
        Notifier::instance().error(T::pick("处理JSON文件时发生错误: ", "Process JSON file error: ") +
                                   failure);
}

QCoro::Task<void> CardImportFlow::processPngFile(QString path)
{
    QString failure;
    try {
        auto extracting = CardReader::extractFromPngFile(path);
        const Record card = co_await extracting;
        bool confirmed = false;
        auto asking = passSameName(card, confirmed);
        // When the user declines to overwrite, the road ends here with failure still empty, so
        // neither the editor nor a toast appears.
        if (co_await asking) {
            auto handing = openWithImportedData(path, card, confirmed);
            co_await handing;
        }
    } catch (const std::exception &e) {
        failure = exceptionText(e);
    }
    if (!failure.isEmpty())
        Notifier::instance().error(T::pick("处理PNG文件时发生错误: ", "Process PNG file error: ") +
                                   failure);
}

QCoro::Task<void> CardImportFlow::processUrlResource(QString url)
{
    auto downloading = CardLinkImport::download(url);
    const CardLinkResource resource = co_await downloading;
    // processPngFile shows its own failures as toasts, so an error in reading the stored picture
    // does not come back to the caller as an exception, unlike an error of the download.
    if (resource.kind == CardLinkResource::Kind::Png) {
        auto importing = processPngFile(resource.pngPath);
        co_await importing;
        co_return;
    }
    bool confirmed = false;
    auto asking = passSameName(resource.card, confirmed);
    if (!co_await asking)
        co_return;
    auto handing = openWithImportedData(std::nullopt, resource.card, confirmed);
    co_await handing;
}

QCoro::Task<void> CardImportFlow::processScanResult(QString text)
{
    Notifier::instance().info(
        T::pick("正在处理扫描结果，请稍等...", "Processing scan result, please wait..."));
    QString failure;
    // Failures of the download and of a JSON card's hand-over arrive here as exceptions, because
    // processUrlResource has no catch of its own.
    try {
        auto importing = processUrlResource(text);
        co_await importing;
    } catch (const std::exception &e) {
        failure = exceptionText(e);
    }
    if (!failure.isEmpty())
        Notifier::instance().error(
            T::pick("处理扫描结果时发生错误: ", "Processing scan result failed: ") + failure);
}

// Both references must outlive the coroutine. The callers keep card and confirmed in their own
// frames and await the answer at once. confirmed changes only when the question is really asked.
QCoro::Task<bool> CardImportFlow::passSameName(const Record &card, bool &confirmed)
{
    const QString name = CharacterCard::sameNameKey(card);
    bool exists = false;
    const QList<Record> roles = m_hooks.roles ? m_hooks.roles() : QList<Record>{};
    for (const Record &role : roles) {
        const auto stored = role.find("name");
        // The comparison is exact, with case and spaces counting: a card "Ann" does not clash with
        // a stored "ann". A role without a text name is passed over.
        if (stored != role.end() && stored->is_string() && toQ(stored->get<std::string>()) == name) {
            exists = true;
            break;
        }
    }
    // A new name goes on with confirmed still false, so true as the answer does not by itself mean
    // that an overwrite was agreed.
    if (!exists)
        co_return true;
    auto asking = m_hooks.askOverwrite(name);
    confirmed = co_await asking;
    co_return confirmed;
}

QCoro::Task<void> CardImportFlow::openWithImportedData(std::optional<QString> pngPath, Record card,
                                                       bool overwriteConfirmed)
{
    if (!m_hooks.loaded || !m_hooks.loaded())
        co_return;
    // Mapping comes before the world book question. A card that toRoleFields refuses throws here,
    // before the user is asked or a knowledge book is stored for it.
    Record fields = CharacterCard::toRoleFields(card);
    if (const auto data = CharacterCard::worldBookData(card)) {
        auto offering = handleCharacterBook(*data);
        co_await offering;
    }
    // Set after the mapping, because toRoleFields builds a new object that holds only the card's
    // own fields.
    if (pngPath)
        fields["imported_image"] = toStd(*pngPath);
    m_hooks.openEditor(std::move(fields), overwriteConfirmed);
}

QCoro::Task<void> CardImportFlow::handleCharacterBook(Record data)
{
    // worldBookData only checks that the key is present, so a card with "character_book": null
    // gets this far and is dropped without a question.
    const auto book = data.find("character_book");
    if (book == data.end() || book->is_null())
        co_return;
    // Asked outside the try below, so an exception from this hook goes to the caller and the
    // editor does not open.
    auto asking = m_hooks.askWorldBook();
    if (!co_await asking)
        co_return;
    Notifier &notifier = Notifier::instance();
    QString failure;
    try {
        notifier.info(T::pick("正在导入世界书，请稍候...", "Importing world book, please wait..."));
        const auto bookObject = WorldBook::bookOf(data);
        // Returning from inside the try leaves the whole method, so the success message at the end
        // is shown only after an import that ran through.
        if (!bookObject)
            co_return;
        if (WorldBook::entries(*bookObject).empty()) {
            notifier.warning(T::pick("世界书中没有任何条目", "World book has no entries"));
            co_return;
        }
        const QString characterName = WorldBook::characterName(data);
        const QString fileName =
            WorldBook::fileName(characterName, WorldBook::bookName(*bookObject), Clock::nowMs());
        notifier.info(T::pick("正在处理世界书内容...", "Processing world book content..."));
        const QString text = WorldBook::knowledgeText(*bookObject, characterName);
        notifier.info(T::pick("正在创建临时文件...", "Creating temporary file..."));
        notifier.info(T::pick("正在导入知识库...", "Importing knowledge book..."));
        auto importing = WorldBook::importText(m_hooks.storage(), fileName, text);
        co_await importing;
    } catch (const std::exception &e) {
        failure = exceptionText(e);
    }
    // The failure is shown and not thrown on, so openWithImportedData continues and the editor
    // opens even when the world book could not be imported.
    if (!failure.isEmpty()) {
        notifier.error(T::pick("导入世界书时发生错误: ", "Importing world book error: ") + failure);
        co_return;
    }
    auto showing = m_hooks.showWorldBookImported();
    co_await showing;
}

} // namespace vanti
