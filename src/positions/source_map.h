// Where each instruction of a code text came from: the source place
// (file, line, column) of the expression it was compiled from and the
// procedure around it, one entry per instruction sign in the order the
// signs stand in the text; and the map file that carries them beside a code
// file, tied to that file by a hash of its text. The compiler writes it and
// the host reads it; it depends on nothing else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace secdr {

// An instruction's origin. `file` and `proc` index the map's tables, -1
// for none; line and column count from 1, 0 when unknown. `call` marks the
// instruction of a call that the program wrote (not one that the compiler
// makes for a frame of its own, such as a let's).
struct SourcePlace {
  std::int32_t file = -1;
  std::int32_t line = 0;
  std::int32_t column = 0;
  std::int32_t proc = -1;
  bool call = false;

  bool known() const { return file >= 0 && line > 0; }
  friend bool operator==(const SourcePlace&, const SourcePlace&) = default;
};

struct SourceMap {
  std::vector<std::string> files;
  std::vector<std::string> procs;
  std::vector<SourcePlace> places;  // one per instruction sign, in order

  // The index of a file or procedure name, added when new.
  std::int32_t file_index(std::string_view name);
  std::int32_t proc_index(std::string_view name);

  // "FILE:LINE:COL", or "" when the place is unknown.
  std::string where(const SourcePlace& place) const;
  // The procedure's name, or "" for none.
  std::string_view proc(const SourcePlace& place) const;
};

// FNV-1a over the bytes of the text, 64 bits.
std::uint64_t code_hash(std::string_view text);

// The number of instruction signs ("$" tokens) in a code text.
std::size_t count_signs(std::string_view code);

// The places of the signs of a code text in that text itself, in the file
// `name`: each sign's line and column, no procedure. For a listing of the
// code that marks the instruction running.
SourceMap code_listing_map(std::string_view name, std::string_view code);

// The map file's text for the code text `code`.
std::string write_source_map(const SourceMap& map, std::string_view code);

// Reads a map file's text for the code text `code`. On a fault (the text is
// not a map, or it was made for other code) returns nothing and says why in
// `error`.
std::optional<SourceMap> read_source_map(std::string_view text,
                                         std::string_view code,
                                         std::string& error);

}  // namespace secdr
