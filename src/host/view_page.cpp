// The page: the viewer's style sheet and script inline, the trace in a data
// block that no browser runs, and a Content-Security-Policy that lets the
// page run its own script alone, by its hash, and load nothing.
#include "host/view_page.h"

#include "host/json_trace.h"
#include "host/viewer_assets.h"
#include "instructions/opcode.h"

namespace secdr {

bool have_viewer() { return kHaveViewer; }

std::string html_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string instruction_table_json() {
  std::string out = "[";
  for (const Transition& t : kTransitions) {
    if (out.size() > 1) out += ",\n";
    out += "{\"sign\":";
    append_json_string(out, t.sign);
    out += ",\"does\":";
    append_json_string(out, t.does);
    out += ",\"makes\":";
    append_json_string(out, t.makes);
    out += ",\"writes\":";
    append_json_string(out, t.writes);
    out += '}';
  }
  out += "]";
  return out;
}

std::string view_page_head(std::string_view program) {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src "
      "'none'; script-src '";
  page += kViewerScriptHash;
  page += "'; style-src '";
  page += kViewerStyleHash;
  page +=
      "'; img-src 'none'; connect-src 'none'; base-uri 'none'; form-action "
      "'none'\">\n<meta name=\"viewport\" content=\"width=device-width\">\n"
      "<title>secdr-run ";
  page += html_escaped(program);
  page += "</title>\n<style>";
  page += kViewerStyle;
  page += "</style>\n</head>\n<body>\n<div id=\"app\"></div>\n";
  // The instructions' transitions, for the line under the instruction and
  // the marks of what a step changed.
  page += "<script type=\"application/json\" id=\"secdr-instructions\">\n";
  page += instruction_table_json();
  page += "\n</script>\n";
  // JSON Lines with every '<', '>' and '&' inside a string escaped, and
  // none outside one: nothing in the block can end it.
  page += "<script type=\"application/json\" id=\"secdr-trace\">\n";
  return page;
}

std::string view_page_tail(std::string_view note) {
  std::string page = "</script>\n";
  // The note is a paragraph of its own, shown without the script too; the
  // viewer moves it to its header.
  if (!note.empty()) {
    page += "<p id=\"secdr-note\">";
    page += html_escaped(note);
    page += "</p>\n";
  }
  page += "<script>";
  page += kViewerScript;
  page += "</script>\n</body>\n</html>\n";
  return page;
}

std::string view_page(std::string_view program, std::string_view jsonl) {
  std::string page = view_page_head(program);
  page += jsonl;
  page += view_page_tail("");
  return page;
}

std::string view_window_note(std::uint64_t from, std::uint64_t last,
                             std::uint64_t cycles) {
  return "the page shows cycles " + std::to_string(from) + " to " +
         std::to_string(last) + " of the " + std::to_string(cycles) +
         " the run took, the most a page holds (" +
         std::to_string(kViewPageCycles) +
         " cycles); --view-from=N and --view-count=N choose other cycles";
}

std::string view_bytes_note(std::uint64_t from, std::uint64_t last,
                            std::uint64_t cycles) {
  const std::string shown = last < from
                                ? "no cycle"
                                : "cycles " + std::to_string(from) + " to " +
                                      std::to_string(last) + " of the " +
                                      std::to_string(cycles) + " the run took";
  return "the page shows " + shown + ", as many as fit in the " +
         std::to_string(kViewPageWindowBytes / 1'000'000) +
         " MB of trace a page holds; --view-from=N and --view-count=N choose "
         "other cycles";
}

std::string view_refused_line(std::string_view name) {
  return std::string(name) +
         ": no page written: the events of the whole run (choices, "
         "backtracks, answers, collections) pass the " +
         std::to_string(kViewPageMostBytes / 1'000'000) +
         " MB of trace that a browser opens";
}

ViewPageFile::ViewPageFile(const std::string& name, std::string_view program) {
  if (file_.open(name, error_)) file_.write(view_page_head(program));
}

bool ViewPageFile::finish(std::string_view note, std::string& error) {
  if (!error_.empty()) {
    error = error_;
    return false;
  }
  file_.write(view_page_tail(note));
  return file_.commit(error);
}

}  // namespace secdr
