// Checks of the PDFs a test finds: `qpdf --check` (the program, as the product's users would
// run it) and page counts and bookmark titles read with libqpdf.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace plot_test {

bool qpdf_check(const std::filesystem::path& pdf);
int pdf_pages(const std::filesystem::path& pdf);
std::vector<std::string> pdf_bookmarks(const std::filesystem::path& pdf);

}  // namespace plot_test
