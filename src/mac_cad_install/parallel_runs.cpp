#include "mac_cad_install/parallel_runs.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

namespace mac_cad_install {

std::vector<desktop::Result<std::string>> run_side_by_side(const std::vector<Query>& queries) {
  // A few more than the cores: each query mostly waits for its process to start and end.
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t workers = std::min(queries.size(), cores * 2);
  std::vector<std::optional<desktop::Result<std::string>>> slots(queries.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < queries.size(); i = next++) slots[i].emplace(queries[i]());
  };
  std::vector<std::thread> pool;
  for (std::size_t w = 1; w < workers; ++w) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();

  std::vector<desktop::Result<std::string>> out;
  out.reserve(slots.size());
  for (auto& slot : slots) out.push_back(std::move(*slot));
  return out;
}

}  // namespace mac_cad_install
