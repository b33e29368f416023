# SPDX-License-Identifier: GPL-3.0-or-later
# board_idl_library(<target> <idl files...>)
# Runs omniidl on each IDL file at build time and builds the generated stubs and skeletons
# into a static library <target>. Nothing generated goes into the source tree.
find_program(OMNIIDL_EXECUTABLE omniidl REQUIRED)

function(board_idl_library target)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/generated)
  file(MAKE_DIRECTORY ${out_dir})
  set(sources)
  set(headers)
  foreach(idl ${ARGN})
    get_filename_component(abs ${idl} ABSOLUTE)
    get_filename_component(name ${idl} NAME_WE)
    set(hh ${out_dir}/${name}.hh)
    set(sk ${out_dir}/${name}SK.cc)
    add_custom_command(
      OUTPUT ${hh} ${sk}
      COMMAND ${OMNIIDL_EXECUTABLE} -bcxx -Wbh=.hh -Wbs=SK.cc -Wbkeep_inc_path
              -I${CMAKE_CURRENT_SOURCE_DIR} -C${out_dir} ${abs}
      DEPENDS ${abs}
      COMMENT "omniidl ${name}.idl"
      VERBATIM)
    list(APPEND sources ${sk})
    list(APPEND headers ${hh})
  endforeach()
  add_library(${target} STATIC ${sources} ${headers})
  target_include_directories(${target} SYSTEM PUBLIC ${out_dir})
  target_link_libraries(${target} PUBLIC PkgConfig::OMNIORB Threads::Threads)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()
