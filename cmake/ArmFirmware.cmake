# SPDX-License-Identifier: GPL-3.0-or-later
# Firmware for the board's ARM7TDMI core, built with Debian's cross toolchain (gcc-arm-none-eabi,
# libnewlib-arm-none-eabi) by custom commands of this build, so the host compiler's settings
# (launcher, sanitizers, warnings) never reach it.
#
#   add_arm_firmware(NAME <name> OUTPUT_DIR <dir> SOURCES <file>... LINKER_SCRIPT <file>
#                    [INCLUDE_DIRS <dir>...] [FLAGS <flag>...] [TARGET <target>])
#
# compiles each source (.c, .S or .s) and links <dir>/<name>.elf, then its raw flash image
# <dir>/<name>.bin. A source, a header it includes or the linker script changing rebuilds what
# depends on it. FLAGS come after the common flags, for compiling and linking alike (-mthumb
# builds Thumb code; -DNAME=VALUE). The custom target TARGET (firmware_<name> by default) is
# built by ALL; its properties FIRMWARE_ELF and FIRMWARE_BIN name the two files.

find_program(ARM_NONE_EABI_GCC arm-none-eabi-gcc)
find_program(ARM_NONE_EABI_OBJCOPY arm-none-eabi-objcopy)
if(NOT ARM_NONE_EABI_GCC OR NOT ARM_NONE_EABI_OBJCOPY)
  message(FATAL_ERROR "The board's firmware needs arm-none-eabi-gcc and arm-none-eabi-objcopy "
                      "(Debian packages gcc-arm-none-eabi and libnewlib-arm-none-eabi; scripts/install-deps "
                      "installs them)")
endif()

# ARMv4T code that may call and be called from Thumb code; no C library start-up files: each
# firmware brings its own vectors and start-up code.
set(ARM_FIRMWARE_FLAGS
    -mcpu=arm7tdmi -mthumb-interwork -g -O2 -ffreestanding -nostartfiles -Wall -Wextra
    -ffunction-sections -fdata-sections)

function(add_arm_firmware)
  cmake_parse_arguments(PARSE_ARGV 0 FW "" "NAME;OUTPUT_DIR;LINKER_SCRIPT;TARGET" "SOURCES;INCLUDE_DIRS;FLAGS")
  if(FW_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "add_arm_firmware: unknown arguments ${FW_UNPARSED_ARGUMENTS}")
  endif()
  foreach(required NAME OUTPUT_DIR LINKER_SCRIPT SOURCES)
    if(NOT FW_${required})
      message(FATAL_ERROR "add_arm_firmware: ${required} is required")
    endif()
  endforeach()
  if(NOT FW_TARGET)
    set(FW_TARGET firmware_${FW_NAME})
  endif()

  get_filename_component(script ${FW_LINKER_SCRIPT} ABSOLUTE)
  set(elf ${FW_OUTPUT_DIR}/${FW_NAME}.elf)
  set(bin ${FW_OUTPUT_DIR}/${FW_NAME}.bin)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${FW_TARGET}.dir)

  set(include_flags)
  foreach(dir IN LISTS FW_INCLUDE_DIRS)
    get_filename_component(dir ${dir} ABSOLUTE)
    list(APPEND include_flags -I${dir})
  endforeach()

  set(objects)
  set(object_names)
  foreach(source IN LISTS FW_SOURCES)
    get_filename_component(source ${source} ABSOLUTE)
    get_filename_component(name ${source} NAME)
    if(name IN_LIST object_names)
      message(FATAL_ERROR "add_arm_firmware(${FW_NAME}): two sources named ${name}")
    endif()
    list(APPEND object_names ${name})
    set(object ${work}/${name}.o)
    file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${source})
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${work}
      COMMAND ${ARM_NONE_EABI_GCC} ${ARM_FIRMWARE_FLAGS} ${FW_FLAGS} ${include_flags}
              -MMD -MP -MF ${object}.d -c ${source} -o ${object}
      DEPENDS ${source}
      DEPFILE ${object}.d
      COMMENT "Compiling firmware ${FW_NAME}: ${shown}"
      VERBATIM COMMAND_EXPAND_LISTS)
    list(APPEND objects ${object})
  endforeach()

  add_custom_command(
    OUTPUT ${elf}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${FW_OUTPUT_DIR}
    COMMAND ${ARM_NONE_EABI_GCC} ${ARM_FIRMWARE_FLAGS} ${FW_FLAGS} -T ${script} -Wl,--gc-sections
            -Wl,-Map=${work}/${FW_NAME}.map ${objects} -o ${elf}
    DEPENDS ${objects} ${script}
    COMMENT "Linking firmware ${FW_NAME}.elf"
    VERBATIM COMMAND_EXPAND_LISTS)
  add_custom_command(
    OUTPUT ${bin}
    COMMAND ${ARM_NONE_EABI_OBJCOPY} -O binary ${elf} ${bin}
    DEPENDS ${elf}
    COMMENT "Raw flash image ${FW_NAME}.bin"
    VERBATIM)

  add_custom_target(${FW_TARGET} ALL DEPENDS ${elf} ${bin})
  set_target_properties(${FW_TARGET} PROPERTIES FIRMWARE_ELF ${elf} FIRMWARE_BIN ${bin})
endfunction()
