# Windows programs and installers built on this Linux host, for Wine: 64-bit only (the
# machines that run the tests cannot execute 32-bit code), with mingw-w64 and NSIS.
#
# velk_add_windows_program(<target> OUTPUT <name.exe> SOURCES <files...>
#                          [HEADERS <files...>] [FLAGS <compiler flags...>] [LIBS <-lname...>])
#   Compiles and links SOURCES with x86_64-w64-mingw32-g++ (C++20, static runtime) into
#   ${CMAKE_CURRENT_BINARY_DIR}/<name.exe>. HEADERS are extra dependencies. The target is
#   part of ALL; its file is the target property VELK_OUTPUT.
#
# velk_add_nsis_installer(<target> SCRIPT <file.nsi> OUTPUT <name.exe>
#                         [DEFINES <NAME=value...>] [DEPENDS <files or targets...>])
#   Runs makensis on SCRIPT with -DOUTFILE=<output> and each -D<define>. Scripts should say
#   `Target amd64-unicode`.
#
# Both need the tools that scripts/setup.sh installs (g++-mingw-w64-x86-64, nsis).

find_program(VELK_MINGW_CXX x86_64-w64-mingw32-g++ REQUIRED)
find_program(VELK_MAKENSIS makensis REQUIRED)

function(velk_add_windows_program target)
  cmake_parse_arguments(ARG "" "OUTPUT" "SOURCES;HEADERS;FLAGS;LIBS" ${ARGN})
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${ARG_OUTPUT})
  set(sources)
  foreach(source IN LISTS ARG_SOURCES)
    list(APPEND sources ${CMAKE_CURRENT_SOURCE_DIR}/${source})
  endforeach()
  set(headers)
  foreach(header IN LISTS ARG_HEADERS)
    list(APPEND headers ${CMAKE_CURRENT_SOURCE_DIR}/${header})
  endforeach()
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${VELK_MINGW_CXX} -std=c++20 -O2 ${VELK_STRICT_WARNINGS} -static -s
            -I${CMAKE_SOURCE_DIR}/src ${ARG_FLAGS} -o ${output} ${sources} ${ARG_LIBS}
    DEPENDS ${sources} ${headers}
    COMMENT "Building Windows program ${ARG_OUTPUT}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${output})
  set_target_properties(${target} PROPERTIES VELK_OUTPUT ${output})
endfunction()

function(velk_add_nsis_installer target)
  cmake_parse_arguments(ARG "" "SCRIPT;OUTPUT" "DEFINES;DEPENDS" ${ARGN})
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${ARG_OUTPUT})
  set(defines)
  foreach(define IN LISTS ARG_DEFINES)
    list(APPEND defines -D${define})
  endforeach()
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${VELK_MAKENSIS} -V2 -DOUTFILE=${output} ${defines} ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_SCRIPT}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_SCRIPT} ${ARG_DEPENDS}
    COMMENT "Building NSIS installer ${ARG_OUTPUT}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${output})
  set_target_properties(${target} PROPERTIES VELK_OUTPUT ${output})
endfunction()
