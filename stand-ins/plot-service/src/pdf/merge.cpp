#include "pdf/merge.h"

// Use qpdf 11 without its old pointer type.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <unistd.h>

#include <filesystem>
#include <memory>

namespace plot::pdf {
namespace {

namespace fs = std::filesystem;
using http::text_reply;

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
  const fs::path tmp = output.parent_path() / ("." + output.filename().string() + "." + std::to_string(::getpid()) +
                                               "." + random_hex(4) + ".tmp");
  try {
    QPDF out;
    out.emptyPDF();
    QPDFPageDocumentHelper doc(out);
    std::vector<std::unique_ptr<QPDF>> inputs;  // foreign pages are copied when written
    std::vector<std::pair<QPDFObjectHandle, std::string>> marks;
    for (const auto& s : sources) {
      auto in = std::make_unique<QPDF>();
      in->setSuppressWarnings(true);
      try {
        in->processFile(s.pdf_path.c_str());
        const auto pages = QPDFPageDocumentHelper(*in).getAllPages();
        if (pages.empty()) throw std::runtime_error("the file has no pages");
        const int first = r.total_pages;
        for (const auto& page : pages) {
          doc.addPage(page, false);
          ++r.total_pages;
        }
        const auto title = trim_ascii(s.page_name).empty() ? fs::path(s.pdf_path).filename().string() : s.page_name;
        marks.emplace_back(doc.getAllPages()[static_cast<std::size_t>(first)].getObjectHandle(), title);
      } catch (const std::exception& e) {
        r.total_pages = 0;
        r.error = "Cannot read " + s.pdf_path + ": " + e.what();
        return r;
      }
      inputs.push_back(std::move(in));
    }
    add_outlines(out, marks);
    QPDFWriter writer(out, tmp.c_str());
    writer.write();
  } catch (const std::exception& e) {
    fs::remove(tmp, ec);
    r.total_pages = 0;
    r.error = "Cannot write " + output_path + ": " + e.what();
    return r;
  }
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
