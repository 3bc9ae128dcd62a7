/*
 * Builds the basic replies with no extra headers, both flags off and no hook; callers set those on
 * the returned value.
 */
#include "http/reply.h"

namespace plot::http {

Reply text_reply(int status, std::string body) { return Reply{status, kTextType, std::move(body), {}, false, false, {}}; }

Reply json_reply(int status, const ojson& value) { return Reply{status, kJsonType, dump_json(value), {}, false, false, {}}; }

Reply empty_reply(int status) { return Reply{status, "", "", {}, false, false, {}}; }

}  // namespace plot::http
