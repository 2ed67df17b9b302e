# Embeds the language's library (library.scm) into secdr_core as the
# string kLibrarySource; a change to the file reconfigures the build.
set(SECDR_LISP_LIBRARY ${CMAKE_CURRENT_LIST_DIR}/library.scm)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                                       ${SECDR_LISP_LIBRARY})
file(READ ${SECDR_LISP_LIBRARY} secdr_lisp_hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," secdr_lisp_bytes
                     "${secdr_lisp_hex}")
set(SECDR_LISP_LIBRARY_CPP
    ${CMAKE_CURRENT_BINARY_DIR}/generated/lisp/library_source.cpp)
file(WRITE ${SECDR_LISP_LIBRARY_CPP}.new
     "// Generated from src/lisp/library.scm by src/lisp/library.cmake.\n"
     "#include \"lisp/library_source.h\"\n"
     "namespace secdr::lisp {\nnamespace {\n"
     "constexpr char kBytes[] = {${secdr_lisp_bytes} 0};\n}  // namespace\n"
     "const std::string_view kLibrarySource(kBytes, sizeof kBytes - 1);\n"
     "}  // namespace secdr::lisp\n")
# Rewritten only when it changes, so an unrelated reconfigure rebuilds
# nothing.
file(COPY_FILE ${SECDR_LISP_LIBRARY_CPP}.new ${SECDR_LISP_LIBRARY_CPP}
     ONLY_IF_DIFFERENT)
list(APPEND SECDR_SOURCES ${SECDR_LISP_LIBRARY_CPP})
