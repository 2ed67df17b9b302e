# Removes every file that `cmake --install` wrote, as listed in the install
# manifest, and then the folders of the project's own documents if they are
# left empty.
#
#   cmake -DMANIFEST=build/install_manifest.txt -P scripts/uninstall.cmake
if(NOT DEFINED MANIFEST)
  message(FATAL_ERROR "uninstall: MANIFEST is not set")
endif()
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "uninstall: ${MANIFEST} not found (nothing was installed from this build)")
endif()

file(STRINGS "${MANIFEST}" installed)
set(folders "")
foreach(file ${installed})
  if(IS_SYMLINK "${file}" OR EXISTS "${file}")
    message(STATUS "Removing ${file}")
    file(REMOVE "${file}")
    get_filename_component(folder "${file}" DIRECTORY)
    list(APPEND folders "${folder}")
  else()
    message(STATUS "Not found: ${file}")
  endif()
endforeach()

# Folders that only the install made (share/doc/secdr and the example
# folders below it) go when empty; shared folders such as bin/ stay.
list(REMOVE_DUPLICATES folders)
list(SORT folders ORDER DESCENDING)
foreach(folder ${folders})
  if(folder MATCHES "/doc/secdr(/|$)")
    file(GLOB left "${folder}/*")
    if(NOT left)
      file(REMOVE_RECURSE "${folder}")
    endif()
  endif()
endforeach()
