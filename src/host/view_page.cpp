// The page: the viewer's style sheet and script inline, the trace in a data
// block that no browser runs, and a Content-Security-Policy that lets the
// page run its own script alone, by its hash, and load nothing.
#include "host/view_page.h"

#include "host/viewer_assets.h"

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

std::string view_page(std::string_view program, std::string_view jsonl) {
  std::string page;
  page.reserve(jsonl.size() + kViewerScript.size() + kViewerStyle.size() +
               1024);
  page +=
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
  // JSON Lines with every '<', '>' and '&' inside a string escaped, and
  // none outside one: nothing in the block can end it.
  page += "<script type=\"application/json\" id=\"secdr-trace\">\n";
  page += jsonl;
  page += "</script>\n<script>";
  page += kViewerScript;
  page += "</script>\n</body>\n</html>\n";
  return page;
}

}  // namespace secdr
