// The conv_ commands: a scope's conversations and their messages. Each command reads its
// arguments, then does all its database work in one blocking task under the store's pool mutex,
// so two commands never interleave.
#include <exception>

#include "core/fs.hpp"
#include "core/uuid.hpp"
#include "ipc/commands.hpp"
#include "runtime/runtime.hpp"
#include "store/conversations.hpp"
#include "store/scope_dto.hpp"
#include "store/vorn_db.hpp"

namespace vorn::ipc {
namespace {

using store::Db;

// The answer is the outermost message alone, without the database's own text.
Result<json::Record> outermost(Result<json::Record> r) {
  if (!r) return fail(r.error().message());
  return r;
}

// Runs `work(Db&)` on the scope's connection in a blocking task and waits for it.
template <class F>
Result<json::Record> in_scope(Call& call, const std::shared_ptr<store::VornDb>& db, const store::ScopeDto& scope,
                              F work) {
  // A failure of `work` comes back as a Result through outermost(); the catch turns an exception
  // from starting the task or waiting for it into an ordinary error answer.
  try {
    // The task owns its key and `work` and shares ownership of the store, so it borrows nothing
    // from this frame.
    return call.app()
        .runtime()
        .blocking([db, key = store::scope_key(scope), work = std::move(work)]() mutable {
          return outermost(db->with_scope_db(key, work));
        })
        .get();
  } catch (const std::exception& e) {
    return fail(fmt("spawn_blocking 失败: {}", e.what()));
  }
}

// Commands call this before reading arguments, so without a store this error is reported even when
// the arguments are wrong too.
Result<std::shared_ptr<store::VornDb>> store_of(Call& call) {
  if (!call.states().db) return fail("VornDb 未初始化");
  return call.states().db;
}

// record() wraps the reader's failure, so an unknown `kind` is reported as an argument error for
// `scope`.
Result<store::ScopeDto> scope_arg(Call& call) { return call.record("scope", store::read_scope_dto); }

Result<json::Record> conv_list(Call& call) {
  VORN_TRY(db, store_of(call));
  VORN_TRY(scope, scope_arg(call));
  // The return type is spelled out because the body returns both errors, through VORN_TRY, and
  // plain records.
  return in_scope(call, db, scope, [](Db& conn) -> Result<json::Record> {
    VORN_TRY(rows, store::list_conversations(conn));
    // Starts as an array so that a scope without conversations answers [] and not null.
    json::Record out = json::Record::array();
    for (const auto& row : rows) out.push_back(store::to_dto(row));
    return out;
  });
}

Result<json::Record> conv_create(Call& call) {
  VORN_TRY(db, store_of(call));
  VORN_TRY(scope, scope_arg(call));
  VORN_TRY(title, call.text("title"));
  // Made before the pool mutex is taken; the answer is this record, not a read-back.
  int64_t now = fs::unix_seconds();
  // A new conversation has title_auto set, no provider or model yet, and the same `now` as
  // creation and update time.
  store::ConversationRow row{Uuid::v7().to_string(), std::move(title), true, "", "", now, now};
  return in_scope(call, db, scope, [row](Db& conn) -> Result<json::Record> {
    VORN_TRY_VOID(store::insert_conversation(conn, row));
    return store::to_dto(row);
  });
}

Result<json::Record> conv_delete(Call& call) {
  VORN_TRY(db, store_of(call));
  VORN_TRY(scope, scope_arg(call));
  VORN_TRY(cid, call.text("cid"));
  return in_scope(call, db, scope, [cid](Db& conn) -> Result<json::Record> {
    VORN_TRY_VOID(store::delete_conversation(conn, cid));
    // A default-constructed record is JSON null.
    return json::Record();
  });
}

// update_conversation_meta writes title, flag, provider and model together, so the current
// provider and model are read first and written back. Read and write share one task under the pool
// mutex, so no other command can change the row in between.
Result<json::Record> conv_rename(Call& call) {
  VORN_TRY(db, store_of(call));
  VORN_TRY(scope, scope_arg(call));
  VORN_TRY(cid, call.text("cid"));
  VORN_TRY(title, call.text("title"));
  return in_scope(call, db, scope, [cid, title](Db& conn) -> Result<json::Record> {
    VORN_TRY(existing, store::get_conversation(conn, cid));
    // For an unknown id the empty strings only fill the argument list: the update matches no row
    // and the answer is still null.
    std::string provider = existing ? existing->provider_id : "";
    std::string model = existing ? existing->model_id : "";
    // `false` clears title_auto: a renamed conversation no longer counts as automatically titled.
    VORN_TRY_VOID(store::update_conversation_meta(conn, cid, title, false, provider, model));
    return json::Record();
  });
}

// The mirror of conv_rename: title and title_auto are carried over while provider and model are
// replaced. A conversation renamed to "new" keeps that title and its cleared flag when the model
// changes from "m" to "n".
Result<json::Record> conv_set_model(Call& call) {
  VORN_TRY(db, store_of(call));
  VORN_TRY(scope, scope_arg(call));
  VORN_TRY(cid, call.text("cid"));
  VORN_TRY(provider_id, call.text("providerId"));
  VORN_TRY(model_id, call.text("modelId"));
  return in_scope(call, db, scope, [cid, provider_id, model_id](Db& conn) -> Result<json::Record> {
    VORN_TRY(existing, store::get_conversation(conn, cid));
    std::string title = existing ? existing->title : "";
    bool title_auto = existing ? existing->title_auto : false;
    VORN_TRY_VOID(store::update_conversation_meta(conn, cid, title, title_auto, provider_id, model_id));
    return json::Record();
  });
}

// The store assigns the sequence number during the insert. The payload is kept as text and not
// parsed, so "not json" is accepted. An unknown conversation is an error here, unlike in the
// commands that update or delete.
Result<json::Record> conv_append_message(Call& call) {
  VORN_TRY(db, store_of(call));
  VORN_TRY(scope, scope_arg(call));
  VORN_TRY(cid, call.text("cid"));
  VORN_TRY(kind, call.text("kind"));
  VORN_TRY(payload, call.text("payloadJson"));
  return in_scope(call, db, scope, [cid, kind, payload](Db& conn) -> Result<json::Record> {
    VORN_TRY(appended, store::append_message(conn, cid, kind, payload));
    // The store sets the message's time, so it is read back by row id to complete the answer.
    VORN_TRY(created_at, store::message_created_at(conn, appended.row_id));
    return store::to_dto(store::MessageRow{appended.row_id, cid, appended.seq, kind, payload, created_at});
  });
}

// The message is addressed by conversation and `seq`, not by the row id that conv_append_message
// also returns. A pair that matches nothing still answers null.
Result<json::Record> conv_replace_message_payload(Call& call) {
  VORN_TRY(db, store_of(call));
  VORN_TRY(scope, scope_arg(call));
  VORN_TRY(cid, call.text("cid"));
  VORN_TRY(seq, call.i64("seq"));
  VORN_TRY(payload, call.text("payloadJson"));
  return in_scope(call, db, scope, [cid, seq, payload](Db& conn) -> Result<json::Record> {
    VORN_TRY_VOID(store::replace_message_payload(conn, cid, seq, payload));
    return json::Record();
  });
}

// An unknown conversation gives an empty array, the same as one without messages.
Result<json::Record> conv_get_messages(Call& call) {
  VORN_TRY(db, store_of(call));
  VORN_TRY(scope, scope_arg(call));
  VORN_TRY(cid, call.text("cid"));
  return in_scope(call, db, scope, [cid](Db& conn) -> Result<json::Record> {
    VORN_TRY(rows, store::list_messages(conn, cid));
    json::Record out = json::Record::array();
    for (const auto& row : rows) out.push_back(store::to_dto(row));
    return out;
  });
}

// Every body runs on a runtime worker, which waits in in_scope() while the blocking task does the
// database work.
constexpr Command kCommands[] = {
    {"conv_list", RunMode::Task, conv_list},
    {"conv_create", RunMode::Task, conv_create},
    {"conv_delete", RunMode::Task, conv_delete},
    {"conv_rename", RunMode::Task, conv_rename},
    {"conv_set_model", RunMode::Task, conv_set_model},
    {"conv_append_message", RunMode::Task, conv_append_message},
    {"conv_replace_message_payload", RunMode::Task, conv_replace_message_payload},
    {"conv_get_messages", RunMode::Task, conv_get_messages},
};

}  // namespace

std::span<const Command> conversations_commands() { return kCommands; }

}  // namespace vorn::ipc
