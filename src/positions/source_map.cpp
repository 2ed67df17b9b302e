// The map file: a header with the code's hash and its count of
// instructions, the tables of files and procedures, and the places in runs
// of equal entries.
//
//   secdr-map 1
//   code 0123456789abcdef 57
//   file e.scm
//   proc f
//   place 3 0 1 15 0 -
//   place 1 0 2 16 1 call
//   end
//
// "place N F L C P K": the next N instructions come from file F at line L,
// column C, in procedure P; F and P index the tables above, "-" for none;
// K is "call" for the call of a procedure that the program wrote, "-"
// otherwise.
#include "positions/source_map.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>

namespace secdr {

namespace {

constexpr std::string_view kMagic = "secdr-map 1";
// Bounds that keep a malformed map from asking for absurd amounts of
// memory: no code text read by the machine holds more instructions.
constexpr std::uint64_t kMaxPlaces = std::uint64_t{1} << 31;

std::int32_t intern(std::vector<std::string>& table, std::string_view name) {
  const auto it = std::find(table.begin(), table.end(), name);
  if (it != table.end()) return static_cast<std::int32_t>(it - table.begin());
  table.emplace_back(name);
  return static_cast<std::int32_t>(table.size() - 1);
}

// A name on one line of the map: a line end in it would end the line.
std::string one_line(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '\n', ' ');
  std::replace(out.begin(), out.end(), '\r', ' ');
  return out;
}

std::string hex(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx",
                static_cast<unsigned long long>(value));
  return text;
}

// Splits the next field off `line` at a blank.
std::string_view field(std::string_view& line) {
  const std::size_t end = std::min(line.find(' '), line.size());
  std::string_view f = line.substr(0, end);
  line.remove_prefix(std::min(end + 1, line.size()));
  return f;
}

bool number(std::string_view text, std::uint64_t max, std::uint64_t& out) {
  if (text.empty()) return false;
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && out <= max;
}

// An index into a table of `size` names, or "-".
bool index(std::string_view text, std::size_t size, std::int32_t& out) {
  if (text == "-") {
    out = -1;
    return true;
  }
  std::uint64_t n = 0;
  if (!number(text, size == 0 ? 0 : size - 1, n) || size == 0) return false;
  out = static_cast<std::int32_t>(n);
  return true;
}

}  // namespace

std::int32_t SourceMap::file_index(std::string_view name) {
  return intern(files, name);
}

std::int32_t SourceMap::proc_index(std::string_view name) {
  return intern(procs, name);
}

std::string SourceMap::where(const SourcePlace& place) const {
  if (!place.known() || static_cast<std::size_t>(place.file) >= files.size())
    return "";
  return files[static_cast<std::size_t>(place.file)] + ":" +
         std::to_string(place.line) + ":" + std::to_string(place.column);
}

std::string_view SourceMap::proc(const SourcePlace& place) const {
  if (place.proc < 0 || static_cast<std::size_t>(place.proc) >= procs.size())
    return "";
  return procs[static_cast<std::size_t>(place.proc)];
}

std::uint64_t code_hash(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  return h;
}

std::size_t count_signs(std::string_view code) {
  return static_cast<std::size_t>(std::count(code.begin(), code.end(), '$'));
}

SourceMap code_listing_map(std::string_view name, std::string_view code) {
  SourceMap map;
  const std::int32_t file = map.file_index(name);
  // Past the largest count a place holds, the count stays there.
  constexpr std::int32_t kMost = std::numeric_limits<std::int32_t>::max();
  std::int32_t line = 1;
  std::int32_t column = 1;
  for (const char c : code) {
    if (c == '$') map.places.push_back({file, line, column, -1, false});
    if (c == '\n') {
      if (line < kMost) ++line;
      column = 1;
    } else if (column < kMost) {
      ++column;
    }
  }
  return map;
}

std::string write_source_map(const SourceMap& map, std::string_view code) {
  std::string out(kMagic);
  out += "\ncode " + hex(code_hash(code)) + " " +
         std::to_string(map.places.size()) + "\n";
  for (const std::string& f : map.files) out += "file " + one_line(f) + "\n";
  for (const std::string& p : map.procs) out += "proc " + one_line(p) + "\n";
  auto index_text = [](std::int32_t i) {
    return i < 0 ? std::string("-") : std::to_string(i);
  };
  for (std::size_t k = 0; k < map.places.size();) {
    const SourcePlace& p = map.places[k];
    std::size_t run = 1;
    while (k + run < map.places.size() && map.places[k + run] == p) ++run;
    out += "place " + std::to_string(run) + " " + index_text(p.file) + " " +
           std::to_string(p.line) + " " + std::to_string(p.column) + " " +
           index_text(p.proc) + (p.call ? " call\n" : " -\n");
    k += run;
  }
  out += "end\n";
  return out;
}

std::optional<SourceMap> read_source_map(std::string_view text,
                                         std::string_view code,
                                         std::string& error) {
  SourceMap map;
  std::size_t line_number = 0;
  std::uint64_t declared = 0;
  bool ended = false;
  auto fault = [&](const std::string& what) {
    error = "line " + std::to_string(line_number) + ": " + what;
    return std::nullopt;
  };
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      ++line_number;
      return fault("the last line has no line end");
    }
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    ++line_number;
    if (ended) return fault("text after \"end\"");
    if (line_number == 1) {
      if (line != kMagic) return fault("not a map file (no \"secdr-map 1\")");
      continue;
    }
    const std::string_view kind = field(line);
    if (line_number == 2) {
      if (kind != "code") return fault("\"code HASH COUNT\" expected");
      const std::string_view hash = field(line);
      if (hash.size() != 16) return fault("a hash of 16 hex digits expected");
      if (!number(line, kMaxPlaces, declared))
        return fault("the count of instructions is not a number");
      if (hash != hex(code_hash(code))) {
        error = "made for other code (its hash is not the code's)";
        return std::nullopt;
      }
      if (declared != count_signs(code)) {
        error = "made for other code (it names " + std::to_string(declared) +
                " instructions, the code holds " +
                std::to_string(count_signs(code)) + ")";
        return std::nullopt;
      }
      map.places.reserve(static_cast<std::size_t>(declared));
      continue;
    }
    if ((kind == "file" || kind == "proc") &&
        line.find('\r') != std::string_view::npos) {
      // The writer never writes one (one_line), so a map that holds one
      // would not be written back as it was read.
      return fault("a name with a carriage return");
    }
    if (kind == "file") {
      map.files.emplace_back(line);
    } else if (kind == "proc") {
      map.procs.emplace_back(line);
    } else if (kind == "place") {
      std::uint64_t run = 0, l = 0, c = 0;
      SourcePlace p;
      if (!number(field(line), kMaxPlaces, run) || run == 0 ||
          !index(field(line), map.files.size(), p.file) ||
          !number(field(line), INT32_MAX, l) ||
          !number(field(line), INT32_MAX, c) ||
          !index(field(line), map.procs.size(), p.proc) ||
          (line != "call" && line != "-"))
        return fault("\"place RUN FILE LINE COLUMN PROC KIND\" expected");
      p.call = line == "call";
      if (run > declared - map.places.size())
        return fault("more places than instructions");
      p.line = static_cast<std::int32_t>(l);
      p.column = static_cast<std::int32_t>(c);
      map.places.insert(map.places.end(), static_cast<std::size_t>(run), p);
    } else if (kind == "end") {
      if (!line.empty()) return fault("\"end\" expected");
      ended = true;
    } else {
      return fault("unknown line");
    }
  }
  if (line_number < 2) {
    line_number = std::max<std::size_t>(line_number, 1);
    return fault("not a map file (no \"secdr-map 1\")");
  }
  if (!ended) return fault("no \"end\" line");
  if (map.places.size() != declared)
    return fault("fewer places than instructions");
  return map;
}

}  // namespace secdr
