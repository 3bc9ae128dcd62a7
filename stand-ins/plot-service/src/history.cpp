/*
 * Keeps publish tasks and their documents in two SQL tables and serves them as JSON. A task row
 * holds the task without its documents, each document has a row of its own, and load_task puts the
 * two back together. Requests are checked before the database is touched, since the write helpers
 * index the required fields without testing them. Writes that belong together share one
 * transaction. Lists are read newest first, page by page, with a cursor that encodes the position
 * of the last task returned.
 */
#include "history.h"

#include <charconv>

namespace plot::history {
namespace {

using http::text_reply;
using storage::Db;
using storage::Stmt;

// The string test comes first because get_ref throws on any other JSON type.
bool safe_id(const ojson& v) { return v.is_string() && is_safe_name(v.get_ref<const std::string&>(), "-_."); }

// Uses '-' and '_' and adds no '=' padding, so the result can stand in a URL unescaped. "a" (0x61)
// gives the six bits 24, 'Y', then the remaining 01 filled up to 16, 'Q': "YQ".
std::string base64url(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : in) {
    // Bits already written stay in acc until they are shifted out at the top; the mask with 63
    // hides them.
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(acc >> bits) & 63]);
    }
  }
  if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 63]);
  return out;
}

std::optional<std::string> unbase64url(std::string_view in) {
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    int v = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26 : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '-' ? 62 : c == '_' ? 63 : -1;
    // Padding and white space are refused as well, matching what base64url writes.
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Fewer than 8 leftover bits are dropped: "YQ" carries 12 bits, which make one byte and 4 filler
  // bits.
  return out;
}

// Checks the fields the service relies on; "" when the task is acceptable.
std::string check_task(const ojson& t, bool documents_required) {
  if (!t.is_object()) return "The request body must be a JSON object";
  // contains has to come first, because reading a missing key of a const object with [] is
  // undefined.
  if (!t.contains("id") || !safe_id(t["id"])) return "Field 'id' must be a safe id";
  if (!t.contains("startedAt") || !t["startedAt"].is_string()) return "Field 'startedAt' must be a string";
  if (t.contains("documents")) {
    if (!t["documents"].is_array()) return "Field 'documents' must be an array";
    for (const auto& d : t["documents"]) {
      if (!d.is_object() || !d.contains("id") || !safe_id(d["id"])) return "Field 'documents[].id' must be a safe id";
    }
  } else if (documents_required) {
    // Creating a task needs the list; put_task passes false, since leaving it out there means
    // keeping the stored documents.
    return "Field 'documents' must be an array";
  }
  return "";
}

void write_task(Db& d, const ojson& task) {
  // Documents live in their own table, and put_document changes them there, so a second copy in
  // the task row would go stale.
  ojson without = task;
  without.erase("documents");
  Stmt s(d.handle(),
         "INSERT INTO publish_tasks (id, started_at, task_json, updated_at) VALUES (?1, ?2, ?3, ?4) "
         "ON CONFLICT (id) DO UPDATE SET started_at = ?2, task_json = ?3, updated_at = ?4");
  s.bind(1, task["id"].get<std::string>()).bind(2, task["startedAt"].get<std::string>());
  s.bind(3, dump_json(without)).bind(4, iso8601_utc_now());
  s.run();
}

long long next_ordinal(Db& d, const std::string& task_id) {
  // MAX over no rows is NULL, which COALESCE turns into -1, so the first document gets 0. With
  // ordinals 0, 1 and 5 the next is 6.
  Stmt s(d.handle(), "SELECT COALESCE(MAX(ordinal), -1) + 1 FROM publish_documents WHERE task_id = ?1");
  s.bind(1, task_id);
  s.step();
  return s.integer(0);
}

void write_document(Db& d, const std::string& task_id, const ojson& doc, std::optional<long long> fallback_ordinal) {
  const auto id = doc["id"].get<std::string>();
  long long ordinal = 0;
  // The position is chosen in this order: an integer "ordinal" in the document, the one already
  // stored, the caller's fallback, and last the end of the list. An update without "ordinal"
  // therefore keeps its place.
  if (doc.contains("ordinal") && doc["ordinal"].is_number_integer()) {
    ordinal = doc["ordinal"].get<long long>();
  } else {
    Stmt existing(d.handle(), "SELECT ordinal FROM publish_documents WHERE task_id = ?1 AND id = ?2");
    existing.bind(1, task_id).bind(2, id);
    ordinal = existing.step() ? existing.integer(0) : fallback_ordinal.value_or(next_ordinal(d, task_id));
  }
  Stmt s(d.handle(),
         "INSERT INTO publish_documents (task_id, id, ordinal, document_json) VALUES (?1, ?2, ?3, ?4) "
         "ON CONFLICT (task_id, id) DO UPDATE SET ordinal = ?3, document_json = ?4");
  s.bind(1, task_id).bind(2, id).bind(3, ordinal).bind(4, dump_json(doc));
  s.run();
}

void replace_documents(Db& d, const std::string& task_id, const ojson& docs) {
  // Clearing first removes documents absent from the new list and forgets old positions, so those
  // without an "ordinal" take their array index. If an id occurs twice, the later entry overwrites
  // the content of the earlier one. Callers run this inside a transaction.
  Stmt del(d.handle(), "DELETE FROM publish_documents WHERE task_id = ?1");
  del.bind(1, task_id);
  del.run();
  long long i = 0;
  for (const auto& doc : docs) write_document(d, task_id, doc, i++);
}

ojson load_task(Db& d, const std::string& task_json, const std::string& task_id, bool with_artifacts) {
  ojson task = ojson::parse(task_json);
  ojson docs = ojson::array();
  // Clients may send equal ordinals, so rowid settles the tie.
  Stmt s(d.handle(), "SELECT document_json FROM publish_documents WHERE task_id = ?1 ORDER BY ordinal, rowid");
  s.bind(1, task_id);
  while (s.step()) {
    ojson doc = ojson::parse(s.text(0));
    // The key stays, with an empty array, so list items keep the same shape as the detail reply.
    if (!with_artifacts && doc.contains("artifacts")) doc["artifacts"] = ojson::array();
    docs.push_back(std::move(doc));
  }
  task["documents"] = std::move(docs);
  return task;
}

}  // namespace

http::Reply create_task(Db& db, std::string_view body) {
  auto j = parse_json(body);
  if (!j) return text_reply(400, "The request body must be valid JSON");
  if (auto err = check_task(*j, true); !err.empty()) return text_reply(400, err);
  db.transaction([&](Db& d) {
    // An id that already exists is overwritten, documents included, and still answers 201.
    write_task(d, *j);
    replace_documents(d, (*j)["id"].get<std::string>(), (*j)["documents"]);
  });
  return http::empty_reply(201);
}

http::Reply put_task(Db& db, const std::string& task_id, std::string_view body) {
  if (!is_safe_name(task_id, "-_.")) return text_reply(400, "Invalid publish task id");
  auto j = parse_json(body);
  if (!j) return text_reply(400, "The request body must be valid JSON");
  if (auto err = check_task(*j, false); !err.empty()) return text_reply(400, err);
  if ((*j)["id"] != task_id) return text_reply(400, "Field 'id' must equal the id in the path");
  db.transaction([&](Db& d) {
    write_task(d, *j);
    // Without "documents" the stored ones stay; an empty array removes them all.
    if (j->contains("documents")) replace_documents(d, task_id, (*j)["documents"]);
  });
  return http::empty_reply(204);
}

http::Reply put_document(Db& db, const std::string& task_id, const std::string& document_id, std::string_view body) {
  if (!is_safe_name(task_id, "-_.") || !is_safe_name(document_id, "-_.")) return text_reply(400, "Invalid id");
  auto j = parse_json(body);
  if (!j || !j->is_object()) return text_reply(400, "The request body must be a JSON object");
  // A missing id is taken from the path; one that is present has to match it.
  if (!j->contains("id")) (*j)["id"] = document_id;
  if (!safe_id((*j)["id"])) return text_reply(400, "Field 'id' must be a safe id");
  if ((*j)["id"] != document_id) return text_reply(400, "Field 'id' must equal the id in the path");
  return db.transaction([&](Db& d) -> http::Reply {
    // Checked in the same transaction as the write, so a document is not stored for a task that is
    // unknown.
    Stmt exists(d.handle(), "SELECT 1 FROM publish_tasks WHERE id = ?1");
    exists.bind(1, task_id);
    if (!exists.step()) return text_reply(404, "Unknown publish task");
    write_document(d, task_id, *j, std::nullopt);
    return http::empty_reply(204);
  });
}

http::Reply list(Db& db, const std::optional<std::string>& limit_text, const std::optional<std::string>& cursor) {
  long long limit = 50;
  if (limit_text) {
    auto [p, ec] = std::from_chars(limit_text->data(), limit_text->data() + limit_text->size(), limit);
    if (ec != std::errc() || p != limit_text->data() + limit_text->size() || limit < 1 || limit > 200) {
      return text_reply(400, "limit must be an integer from 1 to 200");
    }
  }
  std::optional<std::pair<std::string, std::string>> after;
  if (cursor && !cursor->empty()) {
    auto decoded = unbase64url(*cursor);
    // The cursor is a JSON array of start time and id in base64url. Failure at any stage gives the
    // same 400, and an empty cursor means the first page.
    auto j = decoded ? parse_json(*decoded) : std::nullopt;
    if (!j || !j->is_array() || j->size() != 2 || !(*j)[0].is_string() || !(*j)[1].is_string()) {
      return text_reply(400, "Invalid cursor");
    }
    after.emplace((*j)[0].get<std::string>(), (*j)[1].get<std::string>());
  }
  return db.locked([&](Db& d) {
    // Continues strictly after the cursor in descending order. The id decides between equal start
    // times, so such tasks are neither repeated nor skipped at a page break. The limit is ?3 in
    // both queries, so one bind serves both.
    Stmt s(d.handle(), after ? "SELECT id, started_at, task_json FROM publish_tasks WHERE started_at < ?1 OR "
                               "(started_at = ?1 AND id < ?2) ORDER BY started_at DESC, id DESC LIMIT ?3"
                             : "SELECT id, started_at, task_json FROM publish_tasks ORDER BY started_at DESC, id DESC "
                               "LIMIT ?3");
    if (after) s.bind(1, after->first).bind(2, after->second);
    // One row more than asked for shows whether another page follows: a limit of 50 reads up to 51
    // and returns 50.
    s.bind(3, limit + 1);
    std::vector<std::tuple<std::string, std::string, std::string>> rows;
    while (s.step()) rows.emplace_back(s.text(0), s.text(1), s.text(2));
    ojson items = ojson::array();
    ojson next = nullptr;
    for (std::size_t i = 0; i < rows.size() && static_cast<long long>(i) < limit; ++i) {
      items.push_back(load_task(d, std::get<2>(rows[i]), std::get<0>(rows[i]), false));
    }
    if (static_cast<long long>(rows.size()) > limit) {
      // Names the last row returned, not the extra one. With a limit of 2 and rows A, B, C the
      // cursor holds B, and the next page starts at C.
      const auto& last = rows[static_cast<std::size_t>(limit - 1)];
      next = base64url(dump_json(ojson::array({std::get<1>(last), std::get<0>(last)})));
    }
    ojson out;
    out["items"] = std::move(items);
    out["nextCursor"] = next;
    return http::json_reply(200, out);
  });
}

http::Reply detail(Db& db, const std::string& task_id) {
  return db.locked([&](Db& d) -> http::Reply {
    Stmt s(d.handle(), "SELECT task_json FROM publish_tasks WHERE id = ?1");
    s.bind(1, task_id);
    if (!s.step()) return text_reply(404, "Unknown publish task");
    return http::json_reply(200, load_task(d, s.text(0), task_id, true));
  });
}

http::Reply clear(Db& db) {
  db.transaction([](Db& d) {
    // Documents go first, so no document row is left without its task between the two statements.
    d.exec("DELETE FROM publish_documents");
    d.exec("DELETE FROM publish_tasks");
  });
  return http::empty_reply(204);
}

}  // namespace plot::history
