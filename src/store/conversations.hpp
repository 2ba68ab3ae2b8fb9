#pragma once
// Reads and writes the conversations and messages of one scope's data.db. Every function runs
// on a connection obtained through VornDb::with_scope_db, i.e. while the pool mutex is held,
// and blocks. Kinds, payloads and provider/model ids are opaque texts here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "store/sqlite.hpp"
#include "store/vorn_db.hpp"

namespace vorn::store {

struct ConversationRow {
  std::string id;
  std::string title;
  bool title_auto = true;
  std::string provider_id;
  std::string model_id;
  int64_t created_at = 0;
  int64_t updated_at = 0;
};

struct MessageRow {
  int64_t id = 0;
  std::string conversation_id;
  int64_t seq = 0;
  std::string kind;
  std::string payload;
  int64_t created_at = 0;
};

struct AppendedMessage {
  int64_t row_id = 0;
  int64_t seq = 0;
};

// The page's records: ConversationDto field for field, MessageDto without conversation_id and
// with the payload as the text `payload_json`.
json::Record to_dto(const ConversationRow& row);
json::Record to_dto(const MessageRow& row);

Result<std::optional<ConversationRow>> get_conversation(Db& conn, std::string_view id);
Result<void> update_conversation_meta(Db& conn, std::string_view id, std::string_view title, bool title_auto,
                                      std::string_view provider_id, std::string_view model_id);
// One transaction: next seq (1 for the first), insert, the conversation's updated_at set to the
// message's time, commit. Any failure leaves nothing behind.
Result<AppendedMessage> append_message(Db& conn, std::string_view conversation_id, std::string_view kind,
                                       std::string_view payload);
// append_message on the scope's connection under the pool mutex; the agent's way in.
Result<void> append_message_in_scope(VornDb& db, std::string_view scope_key, std::string_view conversation_id,
                                     std::string_view kind, std::string_view payload);
// Most recently updated first, then newer created first.
Result<std::vector<ConversationRow>> list_conversations(Db& conn);
Result<void> insert_conversation(Db& conn, const ConversationRow& row);
Result<void> delete_conversation(Db& conn, std::string_view id);
Result<std::vector<MessageRow>> list_messages(Db& conn, std::string_view conversation_id);
Result<void> replace_message_payload(Db& conn, std::string_view conversation_id, int64_t seq,
                                     std::string_view payload);
// No context message of its own: the outermost text is the database layer's.
Result<int64_t> message_created_at(Db& conn, int64_t row_id);

}  // namespace vorn::store
