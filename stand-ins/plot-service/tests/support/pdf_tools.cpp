/*
 * Makes small PDFs with cairo and inspects finished ones, either by running the qpdf program or by
 * reading them with its library. The functions share no state, and each opens the file anew.
 */
#include "pdf_tools.h"

// Has to come before the qpdf headers, which read it to decide how they treat the old
// PointerHolder type.
#define POINTERHOLDER_TRANSITION 4

#include <cairo-pdf.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace plot_test {

void make_pdf(const std::filesystem::path& file, const std::string& text) {
  cairo_surface_t* surface = cairo_pdf_surface_create(file.c_str(), 420, 297);
  cairo_t* cr = cairo_create(surface);
  cairo_move_to(cr, 40, 100);
  cairo_show_text(cr, text.c_str());
  cairo_show_page(cr);
  cairo_destroy(cr);
  // Releasing the surface finishes the document; before that the file may be incomplete.
  cairo_surface_destroy(surface);
}

bool qpdf_check(const std::filesystem::path& pdf) {
  std::string program = "qpdf", flag = "--check", file = pdf.string();
  char* argv[] = {program.data(), flag.data(), file.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Silences standard output only, so error messages still reach the test log.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, "qpdf", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Only exit code 0 passes; qpdf uses a nonzero code for warnings too.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int pdf_pages(const std::filesystem::path& pdf) {
  QPDF q;
  q.processFile(pdf.c_str());
  return static_cast<int>(QPDFPageDocumentHelper(q).getAllPages().size());
}

std::vector<std::string> pdf_bookmarks(const std::filesystem::path& pdf) {
  QPDF q;
  q.processFile(pdf.c_str());
  std::vector<std::string> out;
  // Nested bookmarks are not visited.
  for (auto& o : QPDFOutlineDocumentHelper(q).getTopLevelOutlines()) out.push_back(o.getTitle());
  return out;
}

}  // namespace plot_test
