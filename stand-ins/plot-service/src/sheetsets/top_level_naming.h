// Names the top-level subsets of a virtual sheet set from its expression: sheet values of
// the subset's first sheet, and block attributes read from the drawing's layouts through the
// CAD plug-in when the expression needs them.
#pragma once

#include "naming/evaluator.h"
#include "service.h"
#include "util.h"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace plot::sheetsets {

// A reply of the plug-in that does not have the shape it must have; the request answers 502.
struct UnreadableReply : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What a layout holds for naming, from the plug-in's queryLayoutContext reply.
struct LayoutContext {
  std::string actual_layout_name;
  std::vector<naming::BlockAttributes> blocks;
};

// Reads a reply without trusting its types: nullopt when the plug-in reports a failure;
// throws UnreadableReply when any field is missing or of the wrong type.
std::optional<LayoutContext> read_layout_context(const std::string& text, const std::string& layout_name);

struct NamingAccess {
  enum Kind { none, not_found, unavailable, readable } kind = none;
  std::string client_id;
};

// Results for every subset under the root; generated names are written into `document`.
// Throws UnreadableReply when a layout context the names need cannot be read.
boost::asio::awaitable<ojson> name_top_level_subsets(Service& svc, ojson& document, NamingAccess access);

// The client's current drawing (the record's activeDocumentPath); "" when not connected.
std::string active_document_of(Service& svc, const std::string& client_id);

}  // namespace plot::sheetsets
