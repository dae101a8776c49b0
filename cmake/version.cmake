# The build's version, taken each time the build runs (cmake -P, from the
# korvex_version target), so that new code after a `git pull` never builds
# under the old version.
#
# Debian's form for snapshots, ordered by the commit's own time rather than
# by counting commits, which a shallow clone cannot do:
#   BASE+gitYYYYMMDD.HHMMSS.HASH    (the commit time in UTC)
# A tarball made by `git archive` carries the same two facts in
# archive-version.txt (export-subst in .gitattributes); a tree with neither
# builds BASE, which apt orders before every snapshot.
#
# -DSRC=source dir -DOUT=build dir -DBASE=1.10
set(stamp "")
set(hash "")
find_program(GIT git)
if(GIT AND EXISTS "${SRC}/.git")
  execute_process(COMMAND "${GIT}" -C "${SRC}" log -1 --format=%ct%n%H
                  OUTPUT_VARIABLE said OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
  if(status EQUAL 0)
    string(REPLACE "\n" ";" said "${said}")
    list(GET said 0 stamp)
    list(GET said 1 hash)
  endif()
endif()
if(stamp STREQUAL "" AND EXISTS "${SRC}/cmake/archive-version.txt")
  file(STRINGS "${SRC}/cmake/archive-version.txt" said LIMIT_COUNT 2)
  list(LENGTH said n)
  if(n EQUAL 2)
    list(GET said 0 stamp)
    list(GET said 1 hash)
  endif()
endif()
set(version "${BASE}")
if(stamp MATCHES "^[0-9]+$" AND hash MATCHES "^[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]")
  # string(TIMESTAMP) formats SOURCE_DATE_EPOCH when it is set.
  set(ENV{SOURCE_DATE_EPOCH} "${stamp}")
  string(TIMESTAMP when "%Y%m%d.%H%M%S" UTC)
  string(SUBSTRING "${hash}" 0 7 short)
  set(version "${BASE}+git${when}.${short}")
endif()
# Written only when it changed: an unchanged version rebuilds nothing.
file(WRITE "${OUT}/korvex_version.txt.new" "${version}\n")
file(WRITE "${OUT}/korvex_version.h.new"
     "// Made by cmake/version.cmake at each build.\n#pragma once\n#define KORVEX_VERSION \"${version}\"\n")
foreach(f korvex_version.txt korvex_version.h)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${OUT}/${f}.new" "${OUT}/${f}")
  file(REMOVE "${OUT}/${f}.new")
endforeach()
