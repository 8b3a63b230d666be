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
    execute_process(COMMAND ${GIT_PROGRAM} -C ${SOURCE_DIR} rev-parse --short=12 HEAD
                    OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE rc ERROR_QUIET)
    if(rc EQUAL 0 AND head MATCHES "^[0-9a-f]+$")
      set(COMMIT "${head}")
    endif()
  endif()
endif()
# Only plain text reaches the header: a commit override with a quote or a backslash is refused.
if(NOT COMMIT MATCHES "^[A-Za-z0-9._+~-]+$")
  message(FATAL_ERROR "VELMORA_COMMIT may hold letters, digits and . _ + ~ - only")
endif()
set(text "// Written by program/version_info.cmake at build time.\n#define VELMORA_VERSION \"${VERSION}\"\n#define VELMORA_COMMIT \"${COMMIT}\"\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
