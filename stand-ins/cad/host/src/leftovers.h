// What a module holds of the host between steps: open objects, selection sets, iterators,
// strings and side databases. Whatever is still held at the end of a step is reported.
#pragma once

#include <map>
#include <set>
#include <vector>

#include "model.h"

namespace cadhost::detail {

struct OpenInfo {
  int reads = 0;
  bool write = false;
  std::string context;
};

class Leftovers {
 public:
  // Adds what is still held to the diagnostic lists, once per distinct entry.
  void report(const std::string& context);

  std::map<const Node*, OpenInfo> openObjects;
  std::map<Adesk::Int64, std::vector<Node*>> selectionSets;
  Adesk::Int64 ssSeq = 0;
  std::set<const void*> liveIterators;
  std::set<const ACHAR*> liveStrings;
  std::set<AcDbDatabase*> liveSideDbs;
};

}  // namespace cadhost::detail
