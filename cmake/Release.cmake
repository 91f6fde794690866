# The release files of the 32-bit Windows build: the version resources and
# PE header settings of Corvell.dll and corvell.exe, reproducible bytes, the
# stripped files with separate debug files, both import libraries, the
# install rules and the archive corvell-<version>-win32.zip.
#
# Reproducible: two builds of the same sources with the same toolchain give
# the same bytes, wherever the trees lie. Times come from SOURCE_DATE_EPOCH
# (the environment's, else the time of the source tree's git commit, else
# the modification time of the top CMakeLists.txt, which `git archive` sets
# to the commit's), build paths are mapped away, and the archive's members
# have a fixed order, time and mode.

include(${CMAKE_CURRENT_LIST_DIR}/VersionResource.cmake)

# --- SOURCE_DATE_EPOCH and the commit (cmake/SourceState.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/SourceState.cmake)
set(with_epoch ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${CORVELL_SOURCE_DATE_EPOCH})

find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(CORVELL_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14
  DOC "llvm-dlltool, which makes the MSVC-format import library Corvell.lib")
if(NOT CORVELL_LLVM_DLLTOOL)
  message(FATAL_ERROR "llvm-dlltool not found: run scripts/setup.sh (Debian package llvm-14)")
endif()
if(NOT CMAKE_OBJCOPY OR NOT CMAKE_STRIP)
  message(FATAL_ERROR "objcopy and strip of the cross toolchain not found")
endif()

# --- What the shipped files say about themselves
set(CORVELL_DLL_DESCRIPTION "Corvell utility library")
set(CORVELL_EXE_DESCRIPTION "Corvell command-line tool")
corvell_version_resource(Corvell FILE_NAME Corvell.dll INTERNAL_NAME Corvell TYPE DLL
  DESCRIPTION "${CORVELL_DLL_DESCRIPTION}")
corvell_version_resource(corvell FILE_NAME corvell.exe INTERNAL_NAME corvell TYPE APP
  DESCRIPTION "${CORVELL_EXE_DESCRIPTION}")

# Windows Vista (NT 6.0) is the oldest Windows that honours the TLS directory
# that the mingw-w64 run time puts into every image, also in a DLL loaded
# with LoadLibrary; corvell.exe also imports GetTickCount64 (Vista). Both
# files say so in their OS and subsystem versions. Neither file registers a
# structured-exception handler (the library raises exceptions but handles
# none, and C++ unwinds by DWARF tables), so both are marked NO_SEH, which is
# what SafeSEH checks accept from an image without handlers: GNU ld makes no
# SafeSEH table or load-config directory.
set(pe_settings -Wl,--dynamicbase -Wl,--nxcompat -Wl,--no-seh
  -Wl,--major-os-version,6 -Wl,--minor-os-version,0)
target_link_options(Corvell PRIVATE ${pe_settings} -Wl,--subsystem,windows:6.0
  # A fixed preferred base: ld would otherwise derive it from the output path.
  -Wl,--image-base,0x6EE00000)
target_link_options(corvell PRIVATE ${pe_settings} -Wl,--subsystem,console:6.0 -Wl,--tsaware)
set_target_properties(Corvell corvell PROPERTIES
  VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}
  # ld stamps the PE and export headers with SOURCE_DATE_EPOCH.
  CXX_LINKER_LAUNCHER "${with_epoch}")

# Debug information for the separate debug files (-g changes no code), with
# the build's own paths replaced by fixed ones: /corvell is the source tree.
foreach(target corvell_core Corvell corvell)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:C,CXX,ASM>:-g>)
endforeach()
# The build tree lies inside the source tree or beside it; GCC tries the
# later map first, so the build tree's wins where both match.
foreach(target corvell_core corvell_seh Corvell corvell)
  target_compile_options(${target} PRIVATE
    "$<$<COMPILE_LANGUAGE:C,CXX,ASM>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=/corvell>"
    "$<$<COMPILE_LANGUAGE:C,CXX,ASM>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=/corvell/build>")
endforeach()

# --- The files as they ship, in release/files
set(CORVELL_RELEASE_DIR ${PROJECT_BINARY_DIR}/release)
set(files ${CORVELL_RELEASE_DIR}/files)
set(tool ${PROJECT_SOURCE_DIR}/cmake/release_tool.py)

# The stripped file in files/bin, its debug information in files/debug,
# linked by .gnu_debuglink (the debug file's name and CRC32).
function(corvell_release_pe target name)
  set(out ${files}/bin/${name})
  set(debug ${files}/debug/${name}.debug)
  add_custom_command(OUTPUT ${out} ${debug}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${files}/bin ${files}/debug
    COMMAND ${with_epoch} ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> ${debug}
    COMMAND ${with_epoch} ${CMAKE_STRIP} --strip-all -o ${out}.stripped $<TARGET_FILE:${target}>
    COMMAND ${with_epoch} ${CMAKE_OBJCOPY} --add-gnu-debuglink=${debug} ${out}.stripped ${out}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${out}.stripped
    COMMAND ${Python3_EXECUTABLE} ${tool} pe-finish ${out}
    DEPENDS ${target} ${tool}
    COMMENT "Stripping ${name}; debug information in debug/${name}.debug"
    VERBATIM)
endfunction()
corvell_release_pe(Corvell Corvell.dll)
corvell_release_pe(corvell corvell.exe)

set(def ${PROJECT_SOURCE_DIR}/src/Corvell/Corvell.def)
add_custom_command(OUTPUT ${files}/lib/Corvell.lib ${files}/lib/libCorvell.dll.a
  COMMAND ${CMAKE_COMMAND} -E make_directory ${files}/lib
  # MSVC-format import library (short import entries) from the export table.
  COMMAND ${CORVELL_LLVM_DLLTOOL} -m i386 -d ${def} -l ${files}/lib/Corvell.lib
  # The GNU-format one that ld wrote beside the DLL.
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_LINKER_FILE:Corvell> ${files}/lib/libCorvell.dll.a
  DEPENDS ${def} Corvell
  COMMENT "Import libraries Corvell.lib and libCorvell.dll.a"
  VERBATIM)

set(headers
  ${PROJECT_SOURCE_DIR}/include/corvell.h
  ${PROJECT_SOURCE_DIR}/include/corvell_messages.h
  ${PROJECT_SOURCE_DIR}/include/corvell_seh.h
  ${PROJECT_SOURCE_DIR}/include/corvell_seh.S)
# COMMIT names the commit the archive is built from (cmake/VersionResource.cmake).
set(documents
  ${def}
  ${CORVELL_COMMIT_FILE}
  ${PROJECT_SOURCE_DIR}/LICENSE
  ${PROJECT_SOURCE_DIR}/README-host.md)

# --- Install rules: `cmake --install` writes the archive's layout (the
# `host` component; the C library installs beside it as a component of its
# own and is not part of this archive).
install(PROGRAMS ${files}/bin/Corvell.dll ${files}/bin/corvell.exe DESTINATION bin COMPONENT host)
install(FILES ${files}/debug/Corvell.dll.debug ${files}/debug/corvell.exe.debug DESTINATION debug
        COMPONENT host)
install(FILES ${headers} DESTINATION include COMPONENT host)
install(FILES ${files}/lib/libCorvell.dll.a ${files}/lib/Corvell.lib DESTINATION lib COMPONENT host)
install(FILES ${documents} DESTINATION . COMPONENT host)

# --- The archive: the installed tree, SHA256SUMS and the ZIP file.
set(CORVELL_RELEASE_NAME corvell-${PROJECT_VERSION}-win32)
set(CORVELL_RELEASE_ZIP ${CORVELL_RELEASE_DIR}/${CORVELL_RELEASE_NAME}.zip)
set(stage ${CORVELL_RELEASE_DIR}/${CORVELL_RELEASE_NAME})
add_custom_command(OUTPUT ${CORVELL_RELEASE_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
  COMMAND ${CMAKE_COMMAND} --install ${PROJECT_BINARY_DIR} --prefix ${stage} --component host
  COMMAND ${Python3_EXECUTABLE} ${tool} archive --epoch ${CORVELL_SOURCE_DATE_EPOCH}
          ${stage} ${CORVELL_RELEASE_ZIP}
  DEPENDS ${files}/bin/Corvell.dll ${files}/bin/corvell.exe ${files}/lib/Corvell.lib
          ${files}/lib/libCorvell.dll.a ${headers} ${documents} ${tool}
  COMMENT "Release archive ${CORVELL_RELEASE_NAME}.zip"
  VERBATIM)
add_custom_target(corvell_release ALL DEPENDS ${CORVELL_RELEASE_ZIP})
