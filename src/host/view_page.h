// The page of secdr-run --view: one self-contained HTML file that holds the
// viewer and the structured trace of a run, and opens from disk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/whole_file.h"

namespace secdr {

// Whether this build holds the viewer (it was built with Node.js).
bool have_viewer();

// The most cycles a page holds, however long the run and whatever window
// was asked for. A cycle takes about 210 bytes of the page, and the viewer
// reads the trace as one string: a page of 1,000,000 cycles (about 210 MB)
// opens in headless Chromium in about 4 s, one of 2,500,000 (526 MB) in
// 9 s, and one of 3,000,000 is past the longest string the browser makes
// and opens blank.
inline constexpr std::uint64_t kViewPageCycles = 1'000'000;

// The bytes of trace that a page's window of cycles may fill, and the
// most a page holds. Chromium reads the page's trace as one string, and
// its longest string is 2^29 - 24 characters (536,870,888): a page of
// 550 MB opens blank. A page of 257 MB opens in headless Chromium in about
// 4.5 s, one of 526 MB in 8.8 s (bench/README.md). The cycles stop at the
// first bound, the lines of the whole run (the search, the collections,
// the samples) go on to the second, and a page past that is not written.
inline constexpr std::uint64_t kViewPageWindowBytes = 256'000'000;
inline constexpr std::uint64_t kViewPageMostBytes = 500'000'000;

// The instructions' transitions (kTransitions) as a JSON array of objects
// with "sign", "does", "makes" and "writes", in opcode order; the page
// holds it in a data block of its own.
std::string instruction_table_json();

// The page's text before the trace, and after it. The trace is JSON Lines
// whose strings escape '<', '>' and '&', as JsonTraceWriter writes them;
// `note`, when not empty, is shown at the head of the page.
std::string view_page_head(std::string_view program);
std::string view_page_tail(std::string_view note);

// The whole page for the trace `jsonl` of the run of `program`.
std::string view_page(std::string_view program, std::string_view jsonl);

// What a page says when kViewPageCycles cut its window short: it shows
// cycles `from` to `last` of the `cycles` the run took.
std::string view_window_note(std::uint64_t from, std::uint64_t last,
                             std::uint64_t cycles);
// What it says when kViewPageWindowBytes did; `last` is below `from` when
// no cycle fitted.
std::string view_bytes_note(std::uint64_t from, std::uint64_t last,
                            std::uint64_t cycles);
// The line of a page not written: the lines of the whole run passed
// kViewPageMostBytes.
std::string view_refused_line(std::string_view name);

// A page written to its file as the run goes, never held whole: its head
// when opened, the trace as it is written, its end when finished; the file
// of that name is untouched until then (a FileReplacement).
class ViewPageFile {
 public:
  // Starts the page of the run of `program` in the file `name`. When the
  // file cannot be made the trace is dropped and finish() says why.
  ViewPageFile(const std::string& name, std::string_view program);
  // Where the trace goes.
  TextSink& trace() { return file_; }
  // Ends the page with `note` (empty: none) and puts it in place; false
  // with `error` set ("NAME: reason") when the file could not be made or
  // any of it written. Once only.
  bool finish(std::string_view note, std::string& error);

 private:
  FileReplacement file_;
  std::string error_;  // why the file could not be made
};

// `text` with the characters that are markup in HTML written as references.
std::string html_escaped(std::string_view text);

}  // namespace secdr
