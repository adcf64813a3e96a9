/*
 * Stores and reads the moments of a role: the post itself in moments, its images, likes and
 * comments in three child tables keyed by moment_id. Writes are packed into lambdas that own their
 * data and go to onWriter, apart from the batched removal of a role's moments, which goes to
 * onWorker; reads use onWorker or a database handle awaited in place. Writes that take several
 * statements run in a Transaction, committed after the last of them. getRoleMoments puts the
 * tables back together as one record per moment, and the comment ids it returns are what the
 * comment edits take.
 */
#include "core/storage/DbService.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/ThinkingLog.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vanti {

namespace {

void note(const QString &line)
{
    ThinkingLog::log(line);
}

QString pick(const char *zh, const char *en)
{
    return T::pick(zh, en);
}

// A missing key or a value that is not an array counts as 0, in line with createMoment, which
// inserts no child rows for such a key.
int listLength(const Record &moment, const char *key)
{
    const auto it = moment.find(key);
    return it != moment.end() && it->is_array() ? int(it->size()) : 0;
}

// How a value shows in the reasoning log: text as it is, anything else as its JSON.
QString shown(const Record &value)
{
    return value.is_string() ? toQ(value.get<std::string>()) : json::dumpQ(value);
}

// The stored form of "related_chat_records": text or null; a list that a caller passed as it
// is gets stored as its JSON text, which is what readers decode.
Record relatedRecordsColumn(const Record &moment)
{
    const Record value = json::valueOrNull(moment, "related_chat_records");
    if (value.is_null() || value.is_string())
        return value;
    // A list of ids such as [12,13] ends up as one text value, which getRelatedChatRecords parses
    // back into an array.
    return json::dump(value);
}

// The user's own name among the likes, in the language chosen at the moment of the call.
// getRoleMoments compares it with the stored names, so it has to equal the user_name that a like
// was saved under.
QString userLikeName()
{
    return pick("我", "ME");
}

} // namespace

// Stores a moment with its images, likes and comments in one transaction. A failed image or
// comment ends the whole creation and the caller gets the exception, while a failed like is only
// logged. The six text fields checked first are required; images, likes and comments may be
// missing.
QCoro::Task<void> DbService::createMoment(const Record &moment)
{
    // The reasoning log belongs to the UI thread: the writer collects its lines, which are
    // logged here once the write is over, whatever its outcome.
    auto lines = std::make_shared<QStringList>();
    // The work holds its own copy of the moment and shares ownership of lines, so neither depends
    // on the caller's reference while the writer runs. The time is taken once, which gives the new
    // images, likes and comments the same created_at and also serves as updated_at when the moment
    // brings none.
    auto work = [moment, lines, now = toStd(Clock::nowIso())](Database &db) {
        // Hides the function of the same name inside the work: here a line is only collected, and
        // the loop after the await passes it on to ThinkingLog.
        auto note = [&lines](const QString &line) { lines->append(line); };
        // Set anew before each stage, so that the handler at the end can name the stage that
        // threw.
        QString step = QStringLiteral("createMoment: check");
        try {
            note(pick("===== 开始插入数据库动态 =====",
                      "===== Start inserting database moment log ====="));
            struct Field
            {
                const char *key, *zh, *en;
            };
            static const Field fields[] = {
                {"id", "动态ID: ", "Moment ID: "},
                {"role_id", "角色ID: ", "Role ID: "},
                {"role_name", "角色名称: ", "Role name: "},
                {"content", "动态内容: ", "Moment content: "},
                {"timestamp", "动态时间戳: ", "Moment timestamp: "},
                {"created_at", "创建时间: ", "Created at: "},
            };
            for (const Field &f : fields)
                note(pick(f.zh, f.en) + shown(json::valueOrNull(moment, f.key)));
            // Runs after the values are logged, so a refused moment still shows what it held.
            // Missing, null and numeric values are refused: a timestamp given as the number 5
            // throws, while an empty text passes.
            for (const Field &f : fields) {
                const auto it = moment.find(f.key);
                if (it == moment.end() || !it->is_string())
                    throw std::invalid_argument(std::string("moment \"") + f.key +
                                                "\" is not text");
            }
            note(pick("图片数量: ", "Images: ") + QString::number(listLength(moment, "images")));
            note(pick("点赞数量: ", "Likes: ") + QString::number(listLength(moment, "likes")));
            note(pick("评论数量: ", "Comments: ") +
                 QString::number(listLength(moment, "comments")));
            note(pick("相关聊天记录: ", "Related chat records: ") +
                 shown(json::valueOrNull(moment, "related_chat_records")));

            // The lookup on a const record needs the key to exist, and get needs a text; the check
            // above has settled both.
            const std::string momentId = moment["id"].get<std::string>();
            Transaction tx(db);

            step = QStringLiteral("createMoment: moments");
            note(pick("开始事务：插入动态基本信息到 ",
                      "Start transaction: insert moment basic information to ") +
                 QStringLiteral("moments") + pick(" 表", " table"));
            // Of the keys in this list only role_avatar was not checked above, so it may end up
            // null. The keys are added in the order of the column list below, because the binding
            // loop relies on it.
            Record row = Record::object();
            for (const char *key : {"id", "role_id", "role_name", "role_avatar", "content",
                                    "timestamp", "created_at"})
                row[key] = json::valueOrNull(moment, key);
            // A missing or null updated_at takes the time of the call; another value is kept as
            // given.
            const auto updated = moment.find("updated_at");
            row["updated_at"] =
                updated == moment.end() || updated->is_null() ? Record(now) : *updated;
            row["related_chat_records"] = relatedRecordsColumn(moment);
            note(pick("准备插入的动态记录: ", "Moment record: ") + json::dumpQ(row));
            try {
                Statement insert(db, "INSERT INTO moments (id, role_id, role_name, role_avatar, "
                                     "content, timestamp, created_at, updated_at, "
                                     "related_chat_records) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
                // Parameters count from 1 and are filled in the order in which items() yields the
                // keys, so that order must equal the column list: id goes to 1,
                // related_chat_records to 9. A key added to row needs its column and placeholder
                // at the same position.
                int i = 1;
                for (const auto &[key, value] : row.items())
                    insert.bindJson(i++, value);
                insert.exec();
                note(pick("✓ 动态基本信息插入成功", "✓ Moment insert success"));
            } catch (const std::exception &e) {
                note(pick("✗ 动态基本信息插入失败: ", "✗ Moment insert failed: ") +
                     QString::fromUtf8(e.what()));
                // Leaves for the outer handler, which logs the step, and so skips the child rows,
                // which would have no moment to belong to.
                throw;
            }

            step = QStringLiteral("createMoment: moment_images");
            const auto images = moment.find("images");
            if (images == moment.end() || !images->is_array()) {
                note(pick("无图片需要插入", "No images to insert"));
            } else {
                note(pick("开始插入 ", "Start inserting ") + QStringLiteral("moment_images") +
                     pick(" 表 ", " table ") + QString::number(images->size()) +
                     pick(" 张图片", " images"));
                Statement insert(db, "INSERT INTO moment_images (moment_id, image_url, "
                                     "image_order, created_at) VALUES (?, ?, ?, ?)");
                // image_order counts from 0 and the log from 1: the second image is stored with
                // order 1 and logged as 2. getRoleMoments sorts by the stored number to return the
                // images in their list order.
                for (size_t i = 0; i < images->size(); ++i) {
                    const QString position = QString::number(i + 1);
                    try {
                        // One prepared statement serves the whole list; SQLite takes new values
                        // for a statement that has run only after a reset.
                        insert.reset();
                        insert.bind(1, std::string_view(momentId));
                        insert.bindJson(2, (*images)[i]);
                        insert.bind(3, std::int64_t(i));
                        insert.bind(4, std::string_view(now));
                        insert.exec();
                        note(pick("✓ 图片 ", "✓ Image ") + position +
                             pick(" 插入成功: ", " insert success: ") + shown((*images)[i]));
                    } catch (const std::exception &e) {
                        note(pick("✗ 图片 ", "✗ Image ") + position +
                             pick(" 插入失败: ", " insert failed: ") + QString::fromUtf8(e.what()));
                        // Unlike a failed like, a failed image ends the work before the commit is
                        // reached.
                        throw;
                    }
                }
            }

            step = QStringLiteral("createMoment: moment_likes");
            const auto likes = moment.find("likes");
            if (likes == moment.end() || !likes->is_array()) {
                note(pick("无点赞需要插入", "No likes to insert"));
            } else {
                note(pick("开始插入 ", "Start inserting ") + QStringLiteral("moment_likes") +
                     pick(" 表 ", " table ") + QString::number(likes->size()) +
                     pick(" 个点赞", " likes"));
                // OR IGNORE makes a row that breaks a uniqueness rule of the table a silent no-op,
                // so exec returns normally and the handler below is not entered for it.
                Statement insert(db, "INSERT OR IGNORE INTO moment_likes (moment_id, user_name, "
                                     "created_at) VALUES (?, ?, ?)");
                for (const Record &user : *likes) {
                    // A like that cannot be stored is skipped: the post matters more than it.
                    try {
                        insert.reset();
                        insert.bind(1, std::string_view(momentId));
                        insert.bindJson(2, user);
                        insert.bind(3, std::string_view(now));
                        insert.exec();
                        note(pick("✓ 点赞 ", "✓ Like ") + shown(user) +
                             pick(" 插入成功", " insert success"));
                    } catch (const std::exception &e) {
                        note(pick("✗ 点赞 ", "✗ Like ") + shown(user) +
                             pick(" 插入失败: ", " insert failed: ") + QString::fromUtf8(e.what()));
                    }
                }
            }

            step = QStringLiteral("createMoment: moment_comments");
            const auto comments = moment.find("comments");
            if (comments == moment.end() || !comments->is_array()) {
                note(pick("无评论需要插入", "No comments to insert"));
            } else {
                note(pick("开始插入 ", "Start inserting ") + QStringLiteral("moment_comments") +
                     pick(" 表 ", " table ") + QString::number(comments->size()) +
                     pick(" 条评论", " comments"));
                Statement insert(db, "INSERT INTO moment_comments (moment_id, user_name, content, "
                                     "created_at) VALUES (?, ?, ?, ?)");
                for (size_t i = 0; i < comments->size(); ++i) {
                    const Record &comment = (*comments)[i];
                    // An entry that is not an object, such as a plain text, gives null for both
                    // user and content. The insert is still tried, and the table's own rules
                    // decide whether such a row is accepted.
                    const Record user =
                        comment.is_object() ? json::valueOrNull(comment, "user") : Record();
                    const Record content =
                        comment.is_object() ? json::valueOrNull(comment, "content") : Record();
                    const QString position = QString::number(i + 1);
                    try {
                        insert.reset();
                        insert.bind(1, std::string_view(momentId));
                        insert.bindJson(2, user);
                        insert.bindJson(3, content);
                        insert.bind(4, std::string_view(now));
                        insert.exec();
                        note(pick("✓ 评论 ", "✓ Comment ") + position +
                             pick(" 插入成功: ", " insert success: ") + shown(user) +
                             QStringLiteral(": ") + shown(content));
                    } catch (const std::exception &e) {
                        note(pick("✗ 评论 ", "✗ Comment ") + position +
                             pick(" 插入失败: ", " insert failed: ") + shown(user) +
                             QStringLiteral(": ") + QString::fromUtf8(e.what()));
                        throw;
                    }
                }
            }

            step = QStringLiteral("createMoment: commit");
            note(pick("事务执行完成，准备提交", "Transaction execution completed, prepare to commit"));
            // Reached only once the moment, its images and its comments are in. The success line
            // follows the commit, so it is not logged for a commit that threw.
            tx.commit();
            note(pick("✓ 数据库插入动态成功", "✓ Database insert moment success"));
        } catch (const std::exception &e) {
            note(pick("✗ 数据库插入动态失败: ", "✗ Database insert moment failed: ") +
                 QString::fromUtf8(e.what()));
            // No stack traces in C++20: the failing step stands in for one.
            note(pick("错误堆栈: ", "Error stack: ") + step);
            qCWarning(lcStorage).noquote() << "DbService.createMoment - 插入动态失败:" << e.what();
            // The handler only adds to the log; the failure still has to leave the work so that
            // the awaiting coroutine learns of it.
            throw;
        }
    };
    // The exception is set aside while the collected lines are logged, then rethrown unchanged to
    // the caller.
    std::exception_ptr failure;
    try {
        auto task = onWriter(std::move(work));
        co_await task;
    } catch (...) {
        failure = std::current_exception();
    }
    // The writer is done with the list by now, so it can be read without a lock. This note is the
    // function at the top, not the lambda inside the work.
    for (const QString &line : std::as_const(*lines))
        note(line);
    if (failure)
        std::rethrow_exception(failure);
}

// Reads one page of a role's moments, greatest timestamp first, and fills each with its images,
// likes and comments. With limit 20 and offset 40 the page holds the 41st to the 60th moment; an
// offset past the end gives an empty list.
QCoro::Task<QList<Record>> DbService::getRoleMoments(const QString &roleId, int limit, int offset)
{
    // A page of moments can hold long texts: read on a worker, so that opening a role's moments
    // or a chat (whose session loads them) never waits for the disk on the UI thread.
    auto work = [roleId, limit, offset, me = toStd(userLikeName())](Database &db) {
        Statement st(db, "SELECT id, role_id, role_name, role_avatar, content, timestamp, "
                         "created_at, updated_at, related_chat_records FROM moments "
                         "WHERE role_id = ? ORDER BY timestamp DESC LIMIT ? OFFSET ?");
        st.bind(1, roleId).bind(2, limit).bind(3, offset);
        // The three child statements are prepared once, then reset and bound to the next id for
        // each moment of the page.
        Statement images(db, "SELECT image_url FROM moment_images WHERE moment_id = ? "
                             "ORDER BY image_order ASC");
        Statement likes(db, "SELECT user_name FROM moment_likes WHERE moment_id = ? ORDER BY id");
        // Comments stored by createMoment share one created_at, so the id is needed to settle
        // their order.
        Statement comments(db, "SELECT id, user_name, content FROM moment_comments "
                               "WHERE moment_id = ? ORDER BY created_at ASC, id ASC");
        QList<Record> out;
        while (st.step()) {
            const std::string id = st.textUtf8(0);
            Record imageList = Record::array();
            images.reset();
            images.bind(1, std::string_view(id));
            while (images.step())
                imageList.push_back(images.json(0));
            Record likeList = Record::array();
            bool isLiked = false;
            likes.reset();
            likes.bind(1, std::string_view(id));
            while (likes.step()) {
                Record name = likes.json(0);
                // isLiked is derived from the names, not stored: one match is enough and later
                // names cannot undo it. A null name stays in the list but does not match. The
                // comparison must come before the move on the next line.
                isLiked = isLiked || (name.is_string() && name.get<std::string>() == me);
                likeList.push_back(std::move(name));
            }
            Record commentList = Record::array();
            comments.reset();
            comments.bind(1, std::string_view(id));
            // The id goes along because updateMomentComment and deleteMomentComment find a comment
            // by it alone.
            while (comments.step())
                commentList.push_back(Record{{"id", comments.int64(0)},
                                             {"user", comments.json(1)},
                                             {"content", comments.json(2)}});
            Record moment = Record::object();
            moment["id"] = id;
            moment["role_id"] = st.json(1);
            moment["role_name"] = st.json(2);
            moment["role_avatar"] = st.json(3);
            moment["content"] = st.json(4);
            moment["images"] = std::move(imageList);
            moment["timestamp"] = st.json(5);
            moment["likes"] = std::move(likeList);
            moment["comments"] = std::move(commentList);
            moment["isLiked"] = isLiked;
            moment["created_at"] = st.json(6);
            moment["updated_at"] = st.json(7);
            // Handed out as stored, so a list is still JSON text here; getRelatedChatRecords turns
            // it into messages.
            moment["related_chat_records"] = st.json(8);
            out.append(std::move(moment));
        }
        return out;
    };
    auto task = onWorker(std::move(work));
    co_return co_await task;
}

// Uses the same role filter as getRoleMoments but no limit, so the result is the full length of
// the list which that method pages through.
QCoro::Task<int> DbService::getRoleMomentsCount(const QString &roleId)
{
    auto db = co_await database();
    Statement st(*db, "SELECT COUNT(*) as count FROM moments WHERE role_id = ?");
    st.bind(1, roleId);
    co_return st.step() ? int(st.int64(0)) : 0;
}

// Removes the user's like if there is one, adds it otherwise, and returns the new state: true
// after the insert, false after the delete. Two calls in a row bring back the first state.
QCoro::Task<bool> DbService::toggleMomentLike(const QString &momentId, const QString &userName)
{
    auto work = [momentId, userName, now = Clock::nowIso()](Database &db) {
        // The lookup decides which change follows, so both belong to one transaction.
        Transaction tx(db);
        Statement find(db, "SELECT id FROM moment_likes WHERE moment_id = ? AND user_name = ?");
        find.bind(1, momentId).bind(2, userName);
        const bool liked = find.step();
        if (liked) {
            // Deletes by moment and name, not by the id found, so repeated rows of the same pair
            // go as well.
            Statement del(db, "DELETE FROM moment_likes WHERE moment_id = ? AND user_name = ?");
            del.bind(1, momentId).bind(2, userName);
            del.exec();
        } else {
            Statement insert(db, "INSERT INTO moment_likes (moment_id, user_name, created_at) "
                                 "VALUES (?, ?, ?)");
            insert.bind(1, momentId).bind(2, userName).bind(3, now);
            insert.exec();
        }
        tx.commit();
        return !liked;
    };
    auto task = onWriter(std::move(work));
    co_return co_await task;
}

// Adds a comment dated at the call and leaves the moment's updated_at as it is. The new id is not
// returned; getRoleMoments supplies it.
QCoro::Task<void> DbService::addMomentComment(const QString &momentId, const QString &userName,
                                              const QString &content)
{
    auto task = onWriter([momentId, userName, content, now = Clock::nowIso()](Database &db) {
        Statement st(db, "INSERT INTO moment_comments (moment_id, user_name, content, created_at) "
                         "VALUES (?, ?, ?, ?)");
        st.bind(1, momentId).bind(2, userName).bind(3, content).bind(4, now);
        st.exec();
    });
    co_await task;
}

// Changes the text only: created_at stays, so the comment keeps its place in the order of
// getRoleMoments. An id without a row changes nothing and raises no error.
QCoro::Task<void> DbService::updateMomentComment(qint64 commentId, const QString &content)
{
    auto task = onWriter([commentId, content](Database &db) {
        Statement st(db, "UPDATE moment_comments SET content = ? WHERE id = ?");
        st.bind(1, content).bind(2, std::int64_t(commentId));
        st.exec();
    });
    co_await task;
}

// Takes the comment id given out by getRoleMoments; an id without a row is not an error.
QCoro::Task<void> DbService::deleteMomentComment(qint64 commentId)
{
    auto task = onWriter([commentId](Database &db) {
        Statement st(db, "DELETE FROM moment_comments WHERE id = ?");
        st.bind(1, std::int64_t(commentId));
        st.exec();
    });
    co_await task;
}

// Replaces the whole image list: the old rows are deleted and the new ones numbered from 0 in list
// order. An empty list leaves the moment without images.
QCoro::Task<void> DbService::updateMomentImages(const QString &momentId,
                                                const QStringList &imageUrls)
{
    auto work = [momentId, imageUrls, now = Clock::nowIso()](Database &db) {
        // Between the delete and the last insert the image list is incomplete, so these steps and
        // the new updated_at are committed together.
        Transaction tx(db);
        Statement del(db, "DELETE FROM moment_images WHERE moment_id = ?");
        del.bind(1, momentId);
        del.exec();
        Statement insert(db, "INSERT INTO moment_images (moment_id, image_url, image_order, "
                             "created_at) VALUES (?, ?, ?, ?)");
        for (int i = 0; i < imageUrls.size(); ++i) {
            insert.reset();
            insert.bind(1, momentId).bind(2, imageUrls[i]).bind(3, i).bind(4, now);
            insert.exec();
        }
        Statement touch(db, "UPDATE moments SET updated_at = ? WHERE id = ?");
        touch.bind(1, now).bind(2, momentId);
        touch.exec();
        tx.commit();
    };
    auto task = onWriter(std::move(work));
    co_await task;
}

// Unlike the comment edits, this also moves the moment's updated_at. A moment id without a row
// changes nothing and raises no error.
QCoro::Task<void> DbService::updateMomentContent(const QString &momentId, const QString &content)
{
    auto task = onWriter([momentId, content, now = Clock::nowIso()](Database &db) {
        Statement st(db, "UPDATE moments SET content = ?, updated_at = ? WHERE id = ?");
        st.bind(1, content).bind(2, now).bind(3, momentId);
        st.exec();
    });
    co_await task;
}

QCoro::Task<void> DbService::deleteMoment(const QString &momentId)
{
    auto work = [momentId](Database &db) {
        // The connection does not enforce foreign keys, so the children go explicitly.
        Transaction tx(db);
        // Each statement has a single placeholder for the moment's id, which is what lets one loop
        // run them all.
        for (const char *sql : {"DELETE FROM moment_images WHERE moment_id = ?",
                                "DELETE FROM moment_likes WHERE moment_id = ?",
                                "DELETE FROM moment_comments WHERE moment_id = ?",
                                "DELETE FROM moments WHERE id = ?"}) {
            Statement st(db, sql);
            st.bind(1, momentId);
            st.exec();
        }
        tx.commit();
    };
    auto task = onWriter(std::move(work));
    co_await task;
}

// Deletes up to batchSize of a role's moments, lowest ids first, together with their child rows,
// and returns the number of moments removed. With a positive size, 0 means that the role has none
// left, which ends the loop in deleteRoleMoments.
int DbService::deleteRoleMomentsBatch(Database &db, const QString &roleId, int batchSize)
{
    // The same batch in all four statements: the children's deletes leave the moments table
    // as it is, and the order by id makes the batch one fixed set of rows.
    static const char *const batch =
        "SELECT id FROM moments WHERE role_id = ?1 ORDER BY id LIMIT ?2";
    Transaction tx(db);
    int removed = 0;
    // moments must come last, since the subquery reads it. With ids a, b, c and a batch of 2,
    // deleting a and b first would make the subquery pick c for the child tables and leave the
    // children of a and b behind.
    for (const char *table : {"moment_images", "moment_likes", "moment_comments", "moments"}) {
        const bool parent = std::string_view(table) == "moments";
        const std::string sql = std::string("DELETE FROM ") + table
                                + (parent ? " WHERE id IN (" : " WHERE moment_id IN (") + batch
                                + ")";
        Statement st(db, sql);
        // ?1 and ?2 occur only in the shared subquery, so the same two values fit each of the
        // statements.
        st.bind(1, roleId).bind(2, batchSize);
        st.exec();
        // changes() tells the rows of the latest statement, so it is read only after the delete
        // from moments; child rows stay out of the count.
        if (parent)
            removed = db.changes();
    }
    tx.commit();
    return removed;
}

// Each batch commits on its own, so a failure midway leaves the earlier batches deleted, and a new
// call goes on with the rest.
QCoro::Task<int> DbService::deleteRoleMoments(const QString &roleId, int batchSize)
{
    const QString role = roleId;
    // A size of 0 would select nothing and end the loop at once, and SQLite reads a negative LIMIT
    // as no limit, so both are raised to 1.
    const int size = std::max(batchSize, 1);
    auto deleting = onWorker([role, size](Database &db) {
        int total = 0;
        // With 250 moments and a size of 100 the passes remove 100, 100 and 50; the fourth returns
        // 0 and stops the loop with a total of 250.
        while (const int removed = deleteRoleMomentsBatch(db, role, size))
            total += removed;
        return total;
    });
    co_return co_await deleting;
}

// Looks up the messages whose ids the moment stores, in the order of the stored list. An unknown
// moment, a null column or an empty text gives an empty list, and so does an error, which is
// logged and not passed on.
QCoro::Task<QList<Record>> DbService::getRelatedChatRecords(const QString &momentId)
{
    QList<Record> out;
    try {
        auto db = co_await database();
        Statement st(*db, "SELECT related_chat_records FROM moments WHERE id = ?");
        st.bind(1, momentId);
        if (!st.step() || st.isNull(0))
            co_return out;
        const std::string text = st.textUtf8(0);
        if (text.empty())
            co_return out;
        const auto ids = json::tryParse(std::string_view(text));
        // Thrown to the handler below, so text that is not JSON and JSON such as {} are both
        // logged and answered with an empty list.
        if (!ids || !ids->is_array())
            throw std::runtime_error("related_chat_records is not a JSON array");
        Statement msg(*db, "SELECT id, role, content, timestamp, sender, sender_avatar "
                           "FROM messages WHERE id = ?");
        for (const Record &id : *ids) {
            msg.reset();
            // Ids may be texts or integers and are bound as what they are; other values, such as
            // null or 4.5, are skipped.
            if (id.is_string())
                msg.bind(1, std::string_view(id.get_ref<const std::string &>()));
            else if (id.is_number_integer())
                msg.bind(1, id.get<std::int64_t>());
            else
                continue;
            // An id without a message is left out, so the result can be shorter than the stored
            // list.
            if (!msg.step())
                continue;
            // The id goes out as text whichever form the list used: message 42 becomes "42".
            Record record{{"id", std::to_string(msg.int64(0))},
                          {"role", msg.json(1)},
                          {"content", msg.json(2)},
                          {"timestamp", msg.json(3)}};
            // A null sender or avatar leaves its key out of the record instead of storing null
            // under it.
            if (!msg.isNull(4))
                record["sender"] = msg.json(4);
            if (!msg.isNull(5))
                record["sender_avatar"] = msg.json(5);
            out.append(std::move(record));
        }
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote()
            << "DbService.getRelatedChatRecords - 获取相关聊天记录失败:" << e.what();
        // Gives up the messages collected so far, so a caller does not get part of a list after an
        // error.
        co_return QList<Record>();
    }
    co_return out;
}

} // namespace vanti
