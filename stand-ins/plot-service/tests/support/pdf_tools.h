// Small PDFs for tests, and checks of the PDFs a test finds: `qpdf --check` (the program, as
// the product's users would run it) and page counts and bookmark titles read with libqpdf.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace plot_test {

// A one-page PDF showing `text`, drawn with cairo.
void make_pdf(const std::filesystem::path& file, const std::string& text);

bool qpdf_check(const std::filesystem::path& pdf);
int pdf_pages(const std::filesystem::path& pdf);
std::vector<std::string> pdf_bookmarks(const std::filesystem::path& pdf);

}  // namespace plot_test
