# The Windows C library's release files, for one architecture: the stripped
# libcorvell-1.dll with its version resource, the MinGW import library that
# ld writes and an MSVC-format one made from corvell_c.def, staged in
# release/c-library/<arch>/{bin,lib}. scripts/c-library-archive.sh puts the
# x86 and x64 stages into corvell-c-<version>-windows.zip.
#
# Reproducible as the host archive is: the PE header's time stamp is
# SOURCE_DATE_EPOCH (strip writes it), build paths are mapped away, the
# image base is fixed and the PE checksum is written after stripping.
include(${CMAKE_CURRENT_LIST_DIR}/VersionResource.cmake)
enable_language(RC)

# A fixed preferred base for each: ld would otherwise derive one from the
# output's name. The x64 one is where 64-bit DLLs usually ask to go.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(CORVELL_C_ARCH x64)
  set(dlltool_machine i386:x86-64)
  target_link_options(corvell_c PRIVATE -Wl,--image-base,0x180000000 -Wl,--high-entropy-va)
else()
  set(CORVELL_C_ARCH x86)
  set(dlltool_machine i386)
  target_link_options(corvell_c PRIVATE -Wl,--image-base,0x6F000000)
endif()

set(CORVELL_C_DESCRIPTION "Corvell C library")
corvell_version_resource(corvell_c FILE_NAME libcorvell-1.dll INTERNAL_NAME libcorvell-1 TYPE DLL
  DESCRIPTION "${CORVELL_C_DESCRIPTION}")
set(prefix_maps
  "$<$<COMPILE_LANGUAGE:C,CXX,ASM>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=/corvell>"
  "$<$<COMPILE_LANGUAGE:C,CXX,ASM>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=/corvell/build>")
target_compile_options(corvell_c PRIVATE ${prefix_maps})
if(CORVELL_C_ARCH STREQUAL "x64")
  # The 32-bit build's Release.cmake maps the cores' paths already.
  target_compile_options(corvell_core PRIVATE ${prefix_maps})
endif()
target_link_options(corvell_c PRIVATE -Wl,--dynamicbase -Wl,--nxcompat
  -Wl,--major-os-version,6 -Wl,--minor-os-version,0 -Wl,--subsystem,windows:6.0)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(CORVELL_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14
  DOC "llvm-dlltool, which makes the MSVC-format import library corvell.lib")
if(NOT CORVELL_LLVM_DLLTOOL)
  message(FATAL_ERROR "llvm-dlltool not found: run scripts/setup.sh (Debian package llvm-14)")
endif()

set(CORVELL_C_STAGE ${PROJECT_BINARY_DIR}/release/c-library/${CORVELL_C_ARCH})
set(stage ${CORVELL_C_STAGE})
set(c_def ${CMAKE_CURRENT_SOURCE_DIR}/corvell_c.def)
set(tool ${PROJECT_SOURCE_DIR}/cmake/release_tool.py)
add_custom_command(
  OUTPUT ${stage}/bin/libcorvell-1.dll ${stage}/lib/libcorvell.dll.a ${stage}/lib/corvell.lib
  COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}/bin ${stage}/lib
  COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${CORVELL_SOURCE_DATE_EPOCH}
          ${CMAKE_STRIP} --strip-all -o ${stage}/bin/libcorvell-1.dll $<TARGET_FILE:corvell_c>
  COMMAND ${Python3_EXECUTABLE} ${tool} pe-finish ${stage}/bin/libcorvell-1.dll
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_LINKER_FILE:corvell_c> ${stage}/lib/libcorvell.dll.a
  # MSVC-format import library (short import entries) from the export table.
  COMMAND ${CORVELL_LLVM_DLLTOOL} -m ${dlltool_machine} -d ${c_def} -l ${stage}/lib/corvell.lib
  DEPENDS corvell_c ${c_def} ${tool}
  COMMENT "C library release files for ${CORVELL_C_ARCH}"
  VERBATIM)
add_custom_target(corvell_c_release ALL
  DEPENDS ${stage}/bin/libcorvell-1.dll ${stage}/lib/libcorvell.dll.a ${stage}/lib/corvell.lib)
