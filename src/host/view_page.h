// The page of secdr-run --view: one self-contained HTML file that holds the
// viewer and the structured trace of a run, and opens from disk.
#pragma once

#include <string>
#include <string_view>

namespace secdr {

// Whether this build holds the viewer (it was built with Node.js).
bool have_viewer();

// The page for the trace `jsonl` (JSON Lines whose strings escape '<', '>'
// and '&', as JsonTraceWriter writes them) of the run of `program`.
std::string view_page(std::string_view program, std::string_view jsonl);

// `text` with the characters that are markup in HTML written as references.
std::string html_escaped(std::string_view text);

}  // namespace secdr
