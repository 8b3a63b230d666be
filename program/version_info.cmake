# Writes velmora_version_info.h (VELMORA_VERSION, VELMORA_COMMIT) at build time.
#   cmake -DSOURCE_DIR=... -DOUTPUT=... -DVERSION=... [-DCOMMIT=...] -P version_info.cmake
# COMMIT, when given and not empty, is used as it is (a build from an exported tree or a
# package). Otherwise the commit is asked of git; without git, or outside a repository, it is
# "unknown". The file is rewritten only when its text changes, so an unchanged commit
# rebuilds nothing.
if(NOT COMMIT)
  set(COMMIT "unknown")
  find_program(GIT_PROGRAM git)
  if(GIT_PROGRAM)
    # Only this tree's own repository counts, not one that happens to hold an exported copy.
    execute_process(COMMAND ${GIT_PROGRAM} -C ${SOURCE_DIR} rev-parse --show-toplevel --short=12 HEAD
                    OUTPUT_VARIABLE answer OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE rc ERROR_QUIET)
    string(REPLACE "\n" ";" answer "${answer}")
    list(LENGTH answer fields)
    if(rc EQUAL 0 AND fields EQUAL 2)
      list(GET answer 0 top)
      list(GET answer 1 head)
      file(REAL_PATH "${SOURCE_DIR}" source)
      file(REAL_PATH "${top}" top)
      if(top STREQUAL source AND head MATCHES "^[0-9a-f]+$")
        set(COMMIT "${head}")
      endif()
    endif()
  endif()
endif()
# Only plain text reaches the header: a commit override with a quote or a backslash is refused.
if(NOT COMMIT MATCHES "^[A-Za-z0-9._+~-]+$")
  message(FATAL_ERROR "VELMORA_COMMIT may hold letters, digits and . _ + ~ - only")
endif()
string(CONCAT text "// Written by program/version_info.cmake at build time.\n"
                   "#define VELMORA_VERSION \"${VERSION}\"\n"
                   "#define VELMORA_COMMIT \"${COMMIT}\"\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
