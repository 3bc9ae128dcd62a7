// The publish history: tasks and their documents as the page sends them, listed by page.
#pragma once

#include "http/reply.h"
#include "storage/db.h"

#include <optional>
#include <string>

namespace plot::history {

http::Reply create_task(storage::Db& db, std::string_view body);
http::Reply put_task(storage::Db& db, const std::string& task_id, std::string_view body);
http::Reply put_document(storage::Db& db, const std::string& task_id, const std::string& document_id,
                         std::string_view body);
http::Reply list(storage::Db& db, const std::optional<std::string>& limit, const std::optional<std::string>& cursor);
http::Reply detail(storage::Db& db, const std::string& task_id);
http::Reply clear(storage::Db& db);

}  // namespace plot::history
