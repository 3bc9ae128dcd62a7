// User preferences: text values by key; keys beginning "__" are secrets the page never sees.
#pragma once

#include "http/reply.h"
#include "storage/db.h"

#include <optional>
#include <string>
#include <string_view>

namespace plot::userprefs {

bool is_valid_key(std::string_view key);
inline bool is_secret_key(std::string_view key) { return key.rfind("__", 0) == 0; }

std::optional<std::string> get(storage::Db& db, const std::string& key);
// The stored "ui_language" when it is one of the UI's locales (zh-CN, zh-TW, en-US); the case
// rules of naming follow it, and any other stored text would pick a stranger's rules.
std::optional<std::string> ui_locale(storage::Db& db);
void put(storage::Db& db, const std::string& key, const std::string& value);

http::Reply list(storage::Db& db);
http::Reply read(storage::Db& db, const std::string& key);
http::Reply write(storage::Db& db, const std::string& key, std::string_view body);
http::Reply erase(storage::Db& db, const std::string& key);
http::Reply batch(storage::Db& db, std::string_view body);

}  // namespace plot::userprefs
