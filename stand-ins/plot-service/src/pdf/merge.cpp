/*
 * Joins PDF files into one output with a bookmark for each source, and answers an HTTP request
 * that asks for several such merges. merge_tasks checks the request as a whole before it writes
 * anything, then hands each valid task to merge. merge reduces a long source list to intermediate
 * files until one pass can hold the rest open, and concatenate reads and writes each pass. Page
 * counts travel back from the passes, since they decide where the bookmarks point.
 */
#include "pdf/merge.h"

#include "request_paths.h"

// Use qpdf 11 without its old pointer type.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>

namespace plot::pdf {
namespace {

namespace fs = std::filesystem;
using http::text_reply;

// Bytes are read as unsigned because a plain char may be signed, and a byte such as 0xE4 would
// then be negative and pass for ASCII.
bool ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

// A PDF text string: ASCII as it is, anything else as UTF-16BE with a byte-order mark.
QPDFObjectHandle pdf_text(const std::string& utf8) {
  return QPDFObjectHandle::newString(ascii(utf8) ? utf8 : QUtil::utf8_to_utf16(utf8));
}


void add_outlines(QPDF& out, const std::vector<std::pair<QPDFObjectHandle, std::string>>& marks) {
  // Without this return, front() and back() below would be called on an empty list.
  if (marks.empty()) return;
  auto outlines = out.makeIndirectObject(QPDFObjectHandle::newDictionary());
  outlines.replaceKey("/Type", QPDFObjectHandle::newName("/Outlines"));
  std::vector<QPDFObjectHandle> items;
  for (const auto& [page, title] : marks) {
    auto item = out.makeIndirectObject(QPDFObjectHandle::newDictionary());
    item.replaceKey("/Title", pdf_text(title));
    item.replaceKey("/Parent", outlines);
    auto dest = QPDFObjectHandle::newArray();
    dest.appendItem(page);
    dest.appendItem(QPDFObjectHandle::newName("/Fit"));
    item.replaceKey("/Dest", dest);
    if (!items.empty()) {
      // The list is linked both ways as it grows: after A and B, adding C sets its /Prev to B and
      // the /Next of B to C. The first item keeps no /Prev and the last no /Next.
      item.replaceKey("/Prev", items.back());
      items.back().replaceKey("/Next", item);
    }
    items.push_back(item);
  }
  outlines.replaceKey("/First", items.front());
  outlines.replaceKey("/Last", items.back());
  outlines.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(items.size())));
  out.getRoot().replaceKey("/Outlines", outlines);
  out.getRoot().replaceKey("/PageMode", QPDFObjectHandle::newName("/UseOutlines"));
}

// A source that cannot be read, told apart from a failure to write.
struct ReadError : std::runtime_error {
  ReadError(const std::string& path, const std::string& what) : std::runtime_error("Cannot read " + path + ": " + what) {}
};

using Marks = std::vector<std::pair<int, std::string>>;  // first page index, bookmark title

// Writes every page of `files`, in order, to `target`, with the bookmarks that `marks_for`
// makes from the page count of each file. All of `files` are open until the write ends.
std::vector<int> concatenate(const std::vector<std::string>& files, const fs::path& target,
                             const std::function<Marks(const std::vector<int>&)>& marks_for) {
  QPDF out;
  out.emptyPDF();
  QPDFPageDocumentHelper doc(out);
  std::vector<std::unique_ptr<QPDF>> inputs;  // foreign pages are copied when written
  std::vector<int> counts;
  for (const auto& file : files) {
    auto in = std::make_unique<QPDF>();
    in->setSuppressWarnings(true);
    try {
      in->processFile(file.c_str());
      const auto pages = QPDFPageDocumentHelper(*in).getAllPages();
      // Thrown inside the try, so an empty file also reaches the caller as a ReadError that names
      // it. This keeps the bookmark index in range too: a last source without pages would start
      // one past the final page.
      if (pages.empty()) throw std::runtime_error("the file has no pages");
      for (const auto& page : pages) doc.addPage(page, false);
      counts.push_back(static_cast<int>(pages.size()));
    } catch (const std::exception& e) {
      throw ReadError(file, e.what());
    }
    inputs.push_back(std::move(in));
  }
  if (marks_for) {
    const auto pages = doc.getAllPages();
    std::vector<std::pair<QPDFObjectHandle, std::string>> marks;
    for (const auto& [first, title] : marks_for(counts)) {
      marks.emplace_back(pages[static_cast<std::size_t>(first)].getObjectHandle(), title);
    }
    add_outlines(out, marks);
  }
  QPDFWriter writer(out, target.c_str());
  writer.write();
  return counts;
}

}  // namespace

MergeResult merge(const std::string& output_path, const std::vector<Source>& sources) {
  MergeResult r;
  const fs::path output(output_path);
  std::error_code ec;
  fs::create_directories(output.parent_path(), ec);
  if (ec) {
    r.error = "Cannot create " + output.parent_path().string() + ": " + ec.message();
    return r;
  }
  // The temporary name lies in the output's own directory, so the final rename stays within one
  // file system. The process id and the random part keep apart merges that run at once, and each
  // call draws a new name.
  const auto temporary = [&] {
    return output.parent_path() /
           ("." + output.filename().string() + "." + std::to_string(::getpid()) + "." + random_hex(4) + ".tmp");
  };
  const fs::path tmp = temporary();
  std::vector<fs::path> parts;  // intermediate files, removed whatever the outcome
  const auto clean_up = [&] {
    for (const auto& p : parts) fs::remove(p, ec);
  };
  std::vector<std::string> level;
  for (const auto& s : sources) level.push_back(s.pdf_path);
  try {
    // A source stays open until its pages are written, so more sources than may be open at once
    // are first written in groups to intermediate files, and those merged in turn.
    std::vector<int> source_pages;
    // With 130 sources and a limit of 64, the first pass writes groups of 64, 64 and 2, and the
    // three files go into the final merge. With 5000, the first pass leaves 79 files, so a second
    // pass reduces them to 2.
    while (level.size() > kMaxOpenSources) {
      std::vector<std::string> next;
      for (std::size_t i = 0; i < level.size(); i += kMaxOpenSources) {
        const std::vector<std::string> group(level.begin() + static_cast<std::ptrdiff_t>(i),
                                             level.begin() + static_cast<std::ptrdiff_t>(std::min(level.size(), i + kMaxOpenSources)));
        // Recorded before the write begins, so a group that fails halfway is still removed by
        // clean_up.
        parts.push_back(temporary());
        const auto counts = concatenate(group, parts.back(), nullptr);
        // Only the first pass reads the real sources, so only its counts are per source. After it,
        // source_pages holds one count for each source, and later passes, which count whole
        // groups, no longer add to it.
        if (source_pages.size() < sources.size()) source_pages.insert(source_pages.end(), counts.begin(), counts.end());
        next.push_back(parts.back().string());
      }
      level = std::move(next);
    }
    // With page counts 2, 3 and 1 the bookmarks start at page indexes 0, 2 and 5. After grouped
    // passes the counts passed in belong to intermediate files, so the saved ones are used
    // instead.
    const auto marks = [&](const std::vector<int>& counts) {
      const auto& per_source = source_pages.empty() ? counts : source_pages;
      Marks m;
      int first = 0;
      for (std::size_t i = 0; i < sources.size(); ++i) {
        const auto& s = sources[i];
        m.emplace_back(first, trim_ascii(s.page_name).empty() ? fs::path(s.pdf_path).filename().string() : s.page_name);
        first += per_source[i];
      }
      return m;
    };
    const auto counts = concatenate(level, tmp, marks);
    for (int n : counts) r.total_pages += n;
  } catch (const ReadError& e) {
    fs::remove(tmp, ec);
    clean_up();
    r.total_pages = 0;
    r.error = e.what();
    return r;
  } catch (const std::exception& e) {
    fs::remove(tmp, ec);
    clean_up();
    r.total_pages = 0;
    r.error = "Cannot write " + output_path + ": " + e.what();
    return r;
  }
  // Must come before the rename, because clean_up writes to ec, which afterwards has to hold the
  // outcome of the rename.
  clean_up();
  // Runs only after the inputs have been closed, so the output path may also be one of the
  // sources.
  fs::rename(tmp, output, ec);
  if (ec) {
    fs::remove(tmp, ec);
    r.total_pages = 0;
    r.error = "Cannot write " + output_path + ": " + ec.message();
    return r;
  }
  r.success = true;
  return r;
}

// A problem with the whole request gives 400 or 413. A fault in one task becomes its entry in
// results while the others still run, so the reply is 200 even when tasks fail.
http::Reply merge_tasks(std::string_view body) {
  auto j = parse_json(body);
  if (!j || !j->is_object()) return text_reply(400, "The request body must be a JSON object");
  auto tasks = j->find("mergeTasks");
  if (tasks == j->end() || !tasks->is_array()) return text_reply(400, "Field 'mergeTasks' must be an array");
  if (tasks->size() > kMaxMergeTasks) return text_reply(413, "Too many merge tasks (more than 1000)");
  std::size_t total_sources = 0;
  for (const auto& t : *tasks) {
    if (!t.is_object()) return text_reply(400, "Every merge task must be an object");
    auto sources = t.find("sources");
    if (sources != t.end() && sources->is_array()) total_sources += sources->size();
  }
  if (total_sources > kMaxMergeSources) return text_reply(413, "Too many merge sources (more than 10000)");
  // A path with a control character is refused as a whole request: with a NUL, the file written
  // would not be the one whose name was checked.
  for (const auto& t : *tasks) {
    if (auto o = t.find("outputPath"); o != t.end() && o->is_string()) {
      if (auto why = control_refusal(o->get_ref<const std::string&>())) return text_reply(400, *why);
    }
    auto sources = t.find("sources");
    // Values of the wrong type are passed over here and reported later as the error of their own
    // task.
    if (sources == t.end() || !sources->is_array()) continue;
    for (const auto& s : *sources) {
      if (!s.is_object()) continue;
      if (auto p = s.find("pdfPath"); p != s.end() && p->is_string()) {
        if (auto why = control_refusal(p->get_ref<const std::string&>())) return text_reply(400, *why);
      }
    }
  }
  ojson results = ojson::array();
  for (const auto& t : *tasks) {
    ojson e;
    const auto output = t.value("outputPath", ojson()).is_string() ? t["outputPath"].get<std::string>() : std::string();
    std::string error;
    std::vector<Source> sources;
    if (output.empty() || output[0] != '/' || !ends_with_pdf(output)) {
      error = "outputPath must be an absolute path ending in .pdf";
    } else if (!t.contains("sources") || !t["sources"].is_array() || t["sources"].empty()) {
      error = "sources must be a non-empty array";
    } else {
      for (const auto& s : t["sources"]) {
        const auto path = s.is_object() && s.value("pdfPath", ojson()).is_string() ? s["pdfPath"].get<std::string>() : "";
        if (path.empty() || path[0] != '/') {
          error = "Every pdfPath must be an absolute path";
          break;
        }
        // s is known to be an object here, as any other type gave an empty path and left the loop.
        // A pageName that is missing or not a string becomes empty, and merge then takes the file
        // name.
        const auto name = s.value("pageName", ojson()).is_string() ? s["pageName"].get<std::string>() : "";
        sources.push_back(Source{path, name});
      }
    }
    MergeResult m;
    if (error.empty()) m = merge(output, sources);
    else m.error = error;
    e["success"] = m.success;
    e["outputPath"] = output;
    e["totalPages"] = m.total_pages;
    e["error"] = m.success ? ojson(nullptr) : ojson(m.error);
    results.push_back(std::move(e));
  }
  ojson out;
  out["results"] = results;
  return http::json_reply(200, out);
}

}  // namespace plot::pdf
