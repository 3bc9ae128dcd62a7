// The three built-in naming rules: seeded on first start and restored by a reset.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace plot {

struct Template {
  std::string id;
  std::optional<std::string> built_in_key;
  std::string name;
  std::string description;
  std::string publish_target;  // "model" or "sheetset"
  std::string output_mode;     // "single" or "merge"
  bool is_default = false;
  std::string single_file_formula;
  std::string single_path_formula;
  std::string merge_file_formula;
  std::string merge_path_formula;
  std::string merge_label_formula;
  bool root_sheets_as_single = false;
  long long position = 0;
};

// In list order; their ids equal their built-in keys and their positions are 1, 2, 3.
const std::vector<Template>& builtin_templates();

}  // namespace plot
