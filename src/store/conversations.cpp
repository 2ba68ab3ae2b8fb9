/*
 * Turns conversation and message rows into structs and back with one prepared statement per
 * operation. Writes go through execute, which binds, runs and puts one context text on a failure;
 * the reads step through their rows and hand each to a read_ helper that relies on the column
 * order of the SELECT. Appending is the one operation made of several statements, so it alone
 * opens a transaction. Updates and deletes that match no row count as success, and a single
 * unreadable row fails a whole listing.
 */
#include "store/conversations.hpp"

#include "core/fs.hpp"

namespace vorn::store {
namespace {

// The column order is fixed by read_conversation, which reads by index; a column added or moved
// here must change there too. Callers append their own WHERE or ORDER BY, hence no trailing
// clause.
constexpr const char* kSelectConversation =
    "SELECT id, title, title_auto, provider_id, model_id, created_at, updated_at FROM conversations";

// Reads the row the statement currently stands on, so step() must have just returned true. A
// column of the wrong storage class, NULL included, fails the row. Any non-zero title_auto reads
// as true, so a stored 5 is true as well.
Result<ConversationRow> read_conversation(const Stmt& stmt) {
  ConversationRow row;
  VORN_TRY(id, stmt.column_text(0));
  VORN_TRY(title, stmt.column_text(1));
  VORN_TRY(title_auto, stmt.column_i64(2));
  VORN_TRY(provider_id, stmt.column_text(3));
  VORN_TRY(model_id, stmt.column_text(4));
  VORN_TRY(created_at, stmt.column_i64(5));
  VORN_TRY(updated_at, stmt.column_i64(6));
  return ConversationRow{std::move(id), std::move(title), title_auto != 0, std::move(provider_id),
                         std::move(model_id), created_at, updated_at};
}

// Indexes 0 to 5 follow the SELECT in list_messages; the two have to change together.
Result<MessageRow> read_message(const Stmt& stmt) {
  VORN_TRY(id, stmt.column_i64(0));
  VORN_TRY(conversation_id, stmt.column_text(1));
  VORN_TRY(seq, stmt.column_i64(2));
  VORN_TRY(kind, stmt.column_text(3));
  VORN_TRY(payload, stmt.column_text(4));
  VORN_TRY(created_at, stmt.column_i64(5));
  return MessageRow{id, std::move(conversation_id), seq, std::move(kind), std::move(payload), created_at};
}

// Runs a statement that returns no rows; every failure carries one context text.
template <class Bind>
Result<void> execute(Db& conn, std::string_view sql, const char* context, Bind bind) {
  // Gathering prepare, bind and run in one lambda lets a failure in any of them pass through the
  // single with_context below. The statement is also finalized when the lambda returns, before the
  // caller goes on to its next statement or to COMMIT.
  auto body = [&]() -> Result<void> {
    VORN_TRY(stmt, Stmt::prepare(conn, sql));
    VORN_TRY_VOID(bind(stmt));
    return stmt.run();
  };
  return with_context(body(), context);
}

}  // namespace

json::Record to_dto(const ConversationRow& row) {
  json::Record out = json::Record::object();
  out["id"] = row.id;
  out["title"] = row.title;
  out["title_auto"] = row.title_auto;
  out["provider_id"] = row.provider_id;
  out["model_id"] = row.model_id;
  out["created_at"] = row.created_at;
  out["updated_at"] = row.updated_at;
  return out;
}

json::Record to_dto(const MessageRow& row) {
  json::Record out = json::Record::object();
  out["id"] = row.id;
  out["seq"] = row.seq;
  out["kind"] = row.kind;
  // The payload goes out as one string and is not parsed, so malformed JSON in it is not noticed
  // here.
  out["payload_json"] = row.payload;
  out["created_at"] = row.created_at;
  return out;
}

// There are three outcomes: an error, a success holding an empty optional when the id is unknown,
// and a success holding the row. Callers have to test both levels before using the row.
Result<std::optional<ConversationRow>> get_conversation(Db& conn, std::string_view id) {
  auto stmt = with_context(Stmt::prepare(conn, std::string(kSelectConversation) + " WHERE id = ?1"),
                           "准备 get conversation 语句失败");
  if (!stmt) return std::unexpected(std::move(stmt).error());
  VORN_TRY_VOID(with_context(stmt->bind(1, id), "查询 conversation 失败"));
  auto row = with_context(stmt->step(), "解析 conversation 行失败");
  if (!row) return std::unexpected(std::move(row).error());
  if (!*row) return std::optional<ConversationRow>();
  VORN_TRY(found, with_context(read_conversation(*stmt), "解析 conversation 行失败"));
  return std::optional<ConversationRow>(std::move(found));
}

// Overwrites all four fields at once, so a caller changing only the title must pass the current
// provider and model ids too. updated_at moves to the present second and created_at stays. An
// unknown id is no error.
Result<void> update_conversation_meta(Db& conn, std::string_view id, std::string_view title, bool title_auto,
                                      std::string_view provider_id, std::string_view model_id) {
  return execute(conn,
                 "UPDATE conversations SET title = ?1, title_auto = ?2, provider_id = ?3, model_id = ?4, "
                 "updated_at = ?5 WHERE id = ?6",
                 "更新 conversation meta 失败", [&](Stmt& s) -> Result<void> {
                   VORN_TRY_VOID(s.bind(1, title));
                   // Stored as the integer 0 or 1, which is the storage class read_conversation
                   // demands.
                   VORN_TRY_VOID(s.bind(2, int64_t{title_auto ? 1 : 0}));
                   VORN_TRY_VOID(s.bind(3, provider_id));
                   VORN_TRY_VOID(s.bind(4, model_id));
                   VORN_TRY_VOID(s.bind(5, fs::unix_seconds()));
                   return s.bind(6, id);
                 });
}

// Begin takes the write lock before the highest seq is read, so no other connection can insert
// between that read and the INSERT and end up with the same number. Each VORN_TRY that returns
// early destroys txn, which rolls back whatever was done up to then.
Result<AppendedMessage> append_message(Db& conn, std::string_view conversation_id, std::string_view kind,
                                       std::string_view payload) {
  VORN_TRY(txn, with_context(Txn::begin(conn), "开启事务失败"));
  auto next_seq = [&]() -> Result<int64_t> {
    // MAX over no rows is NULL, which COALESCE turns into 0, so the first message gets 1. With
    // seqs 1, 2 and 5 present the next is 6: gaps are not filled.
    VORN_TRY(stmt, Stmt::prepare(conn, "SELECT COALESCE(MAX(seq), 0) + 1 FROM messages WHERE conversation_id = ?1"));
    VORN_TRY_VOID(stmt.bind(1, conversation_id));
    VORN_TRY(row, stmt.step());
    if (!row) return fail("Query returned no rows");
    return stmt.column_i64(0);
  };
  VORN_TRY(seq, with_context(next_seq(), "查询 max(seq) 失败"));
  // The clock is read once and used for both rows, so the conversation's updated_at equals the
  // message's created_at even when the second changes in between.
  int64_t now = fs::unix_seconds();
  VORN_TRY_VOID(execute(conn,
                        "INSERT INTO messages (conversation_id, seq, kind, payload, created_at) "
                        "VALUES (?1, ?2, ?3, ?4, ?5)",
                        "插入 message 失败", [&](Stmt& s) -> Result<void> {
                          VORN_TRY_VOID(s.bind(1, conversation_id));
                          VORN_TRY_VOID(s.bind(2, seq));
                          VORN_TRY_VOID(s.bind(3, kind));
                          VORN_TRY_VOID(s.bind(4, payload));
                          return s.bind(5, now);
                        }));
  // Read straight after the INSERT, since the value belongs to the connection and a later insert
  // on it would replace it.
  int64_t row_id = conn.last_insert_rowid();
  VORN_TRY_VOID(execute(conn, "UPDATE conversations SET updated_at = ?1 WHERE id = ?2",
                        "刷新 conversation.updated_at 失败", [&](Stmt& s) -> Result<void> {
                          VORN_TRY_VOID(s.bind(1, now));
                          return s.bind(2, conversation_id);
                        }));
  // If the commit fails, txn still counts as open and its destructor rolls back, so the row id and
  // seq are returned only for a stored message.
  VORN_TRY_VOID(with_context(txn.commit(), "提交事务失败"));
  return AppendedMessage{row_id, seq};
}

Result<void> append_message_in_scope(VornDb& db, std::string_view scope_key, std::string_view conversation_id,
                                     std::string_view kind, std::string_view payload) {
  return db.with_scope_db(scope_key, [&](Db& conn) -> Result<void> {
    // The row id and seq are dropped here; a caller that needs them uses append_message directly.
    VORN_TRY_VOID(append_message(conn, conversation_id, kind, payload));
    return {};
  });
}

Result<std::vector<ConversationRow>> list_conversations(Db& conn) {
  auto stmt = with_context(
      Stmt::prepare(conn, std::string(kSelectConversation) + " ORDER BY updated_at DESC, created_at DESC"),
      "准备 list conversations 语句失败");
  if (!stmt) return std::unexpected(std::move(stmt).error());
  std::vector<ConversationRow> rows;
  for (;;) {
    VORN_TRY(more, with_context(stmt->step(), "解析 conversation 行失败"));
    if (!more) break;
    // One bad row ends the call with an error and the rows read so far are thrown away; a caller
    // never gets a partial list.
    VORN_TRY(row, with_context(read_conversation(*stmt), "解析 conversation 行失败"));
    rows.push_back(std::move(row));
  }
  return rows;
}

// Both times come from the caller's row and not from the clock, unlike in
// update_conversation_meta.
Result<void> insert_conversation(Db& conn, const ConversationRow& row) {
  return execute(conn,
                 "INSERT INTO conversations (id, title, title_auto, provider_id, model_id, created_at, updated_at) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                 "插入 conversation 失败", [&](Stmt& s) -> Result<void> {
                   VORN_TRY_VOID(s.bind(1, row.id));
                   VORN_TRY_VOID(s.bind(2, row.title));
                   VORN_TRY_VOID(s.bind(3, int64_t{row.title_auto ? 1 : 0}));
                   VORN_TRY_VOID(s.bind(4, row.provider_id));
                   VORN_TRY_VOID(s.bind(5, row.model_id));
                   VORN_TRY_VOID(s.bind(6, row.created_at));
                   return s.bind(7, row.updated_at);
                 });
}

// The conversation's messages go with it through the foreign key's cascade, which SQLite applies
// only on a connection with foreign_keys switched on. An unknown id deletes nothing and succeeds.
Result<void> delete_conversation(Db& conn, std::string_view id) {
  return execute(conn, "DELETE FROM conversations WHERE id = ?1", "删除 conversation 失败",
                 [&](Stmt& s) { return s.bind(1, id); });
}

// A conversation that is unknown and one that has no messages both give an empty vector, not an
// error.
Result<std::vector<MessageRow>> list_messages(Db& conn, std::string_view conversation_id) {
  auto stmt = with_context(Stmt::prepare(conn,
                                "SELECT id, conversation_id, seq, kind, payload, created_at FROM messages "
                                "WHERE conversation_id = ?1 ORDER BY seq ASC"),
                  "准备 list messages 语句失败");
  if (!stmt) return std::unexpected(std::move(stmt).error());
  VORN_TRY_VOID(with_context(stmt->bind(1, conversation_id), "查询 messages 失败"));
  std::vector<MessageRow> rows;
  for (;;) {
    VORN_TRY(more, with_context(stmt->step(), "解析 message 行失败"));
    if (!more) break;
    VORN_TRY(row, with_context(read_message(*stmt), "解析 message 行失败"));
    rows.push_back(std::move(row));
  }
  return rows;
}

// Changes the payload alone: the message keeps its kind and time, and the conversation's
// updated_at does not move, so its place in the list stays. A seq that matches nothing succeeds
// silently.
Result<void> replace_message_payload(Db& conn, std::string_view conversation_id, int64_t seq,
                                     std::string_view payload) {
  return execute(conn, "UPDATE messages SET payload = ?1 WHERE conversation_id = ?2 AND seq = ?3",
                 "替换 message payload 失败", [&](Stmt& s) -> Result<void> {
                   VORN_TRY_VOID(s.bind(1, payload));
                   VORN_TRY_VOID(s.bind(2, conversation_id));
                   return s.bind(3, seq);
                 });
}

// Takes the table-wide row id, as in AppendedMessage::row_id, and not the seq within a
// conversation. A missing row is an error here, whereas get_conversation returns an empty
// optional.
Result<int64_t> message_created_at(Db& conn, int64_t row_id) {
  VORN_TRY(stmt, Stmt::prepare(conn, "SELECT created_at FROM messages WHERE id = ?1"));
  VORN_TRY_VOID(stmt.bind(1, row_id));
  VORN_TRY(row, stmt.step());
  if (!row) return fail("Query returned no rows");
  return stmt.column_i64(0);
}

}  // namespace vorn::store
