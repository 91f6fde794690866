# What the release files take from the source tree's state, worked out once
# per configuration for every release file: the time stamp
# (CORVELL_SOURCE_DATE_EPOCH, also written to the build tree's file
# SOURCE_DATE_EPOCH, which scripts/c-library-archive.sh reads) and the
# commit (CORVELL_SOURCE_COMMIT, also written to the file CORVELL_COMMIT_FILE
# for the archives).
include_guard(GLOBAL)

# --- SOURCE_DATE_EPOCH: the environment's, else the time of this tree's git
# commit, else the modification time of the top CMakeLists.txt.
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(CORVELL_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
  set(epoch_from "the environment's SOURCE_DATE_EPOCH")
else()
  find_package(Git QUIET)
  set(CORVELL_SOURCE_DATE_EPOCH "")
  if(GIT_FOUND)
    # Only this tree's own repository counts, not one that happens to hold it.
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE git_top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE git_rc)
    if(git_rc EQUAL 0 AND git_top)
      file(REAL_PATH "${git_top}" git_top)
      file(REAL_PATH "${PROJECT_SOURCE_DIR}" source_real)
      if(git_top STREQUAL source_real)
        execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
          WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
          OUTPUT_VARIABLE CORVELL_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        set(epoch_from "the time of the git commit")
      endif()
    endif()
  endif()
  if(NOT CORVELL_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CMakeLists.txt CORVELL_SOURCE_DATE_EPOCH "%s" UTC)
    set(epoch_from "the modification time of CMakeLists.txt")
  endif()
endif()
if(NOT CORVELL_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH must be a number of seconds, not '${CORVELL_SOURCE_DATE_EPOCH}'")
endif()
message(STATUS "Release time stamp: ${CORVELL_SOURCE_DATE_EPOCH} (${epoch_from})")
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/SOURCE_DATE_EPOCH CONTENT "${CORVELL_SOURCE_DATE_EPOCH}\n")

# --- The commit
# The commit the files are built from, for the resource's Comments and the
# archives' COMMIT file: CORVELL_SOURCE_COMMIT from the environment (a tree
# exported with `git archive`), else this tree's own git commit, with
# "-modified" when the tree has uncommitted changes at configure time, else
# "unknown". Configuring again (scripts/release.sh does) takes it afresh.
if(DEFINED ENV{CORVELL_SOURCE_COMMIT} AND NOT "$ENV{CORVELL_SOURCE_COMMIT}" STREQUAL "")
  set(CORVELL_SOURCE_COMMIT "$ENV{CORVELL_SOURCE_COMMIT}")
else()
  set(CORVELL_SOURCE_COMMIT "unknown")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE git_top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE git_rc)
    if(git_rc EQUAL 0 AND git_top)
      # Only this tree's own repository counts, not one that happens to hold it.
      file(REAL_PATH "${git_top}" git_top)
      file(REAL_PATH "${PROJECT_SOURCE_DIR}" source_real)
      if(git_top STREQUAL source_real)
        execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD
          WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
          OUTPUT_VARIABLE git_commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        execute_process(COMMAND ${GIT_EXECUTABLE} status --porcelain
          WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
          OUTPUT_VARIABLE git_changes OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        if(git_commit MATCHES "^[0-9a-f]+$")
          set(CORVELL_SOURCE_COMMIT "${git_commit}")
          if(NOT git_changes STREQUAL "")
            string(APPEND CORVELL_SOURCE_COMMIT "-modified")
          endif()
        endif()
      endif()
    endif()
  endif()
endif()
if(NOT CORVELL_SOURCE_COMMIT MATCHES "^[0-9A-Za-z._-]+$")
  message(FATAL_ERROR "CORVELL_SOURCE_COMMIT must be a commit id, not '${CORVELL_SOURCE_COMMIT}'")
endif()
message(STATUS "Source commit: ${CORVELL_SOURCE_COMMIT}")
set(CORVELL_COMMIT_FILE ${PROJECT_BINARY_DIR}/COMMIT)
file(CONFIGURE OUTPUT ${CORVELL_COMMIT_FILE} CONTENT "${CORVELL_SOURCE_COMMIT}\n")
set(CORVELL_COPYRIGHT "Copyright (c) 2026 ${CORVELL_COPYRIGHT_HOLDER}")

