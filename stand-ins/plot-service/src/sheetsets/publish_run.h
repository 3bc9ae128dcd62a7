// One sheet-set publish run: reads its sources, opens each drawing in CAD, plots every
// layout into the run's staging folder, merges, names and moves the files into place, puts
// CAD back as the user had it, and reports progress to the run's /plotHub group.
#pragma once

#include "service.h"
#include "sheetsets/publish_request.h"
#include "sheetsets/publish_runs.h"

#include <boost/asio/awaitable.hpp>

#include <map>

namespace plot::sheetsets {

struct RunInputs {
  PublishRequest request;
  std::string client_id;
  std::map<std::size_t, ojson> virtual_documents;  // source index -> the stored document
};

// The SheetSetPublishResult of the whole run.
boost::asio::awaitable<ojson> run_publish(Service& svc, RunInputs inputs, ActiveRun& run);

}  // namespace plot::sheetsets
