// Names the top-level subsets of a virtual sheet set from its expression: sheet values of
// the subset's first sheet, and block attributes read from the drawing's layouts through the
// CAD plug-in when the expression needs them.
#pragma once

#include "service.h"
#include "util.h"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace plot::sheetsets {

struct NamingAccess {
  enum Kind { none, not_found, unavailable, readable } kind = none;
  std::string client_id;
};

// Results for every subset under the root; generated names are written into `document`.
boost::asio::awaitable<ojson> name_top_level_subsets(Service& svc, ojson& document, NamingAccess access);

// The client's current drawing (the record's activeDocumentPath); "" when not connected.
std::string active_document_of(Service& svc, const std::string& client_id);

}  // namespace plot::sheetsets
