# Refuses an include that points up the layers. Run as
#   cmake -DVNL_SOURCE_DIR=<source tree> [-DVNL_STAMP=<file>] -P check_layers.cmake
# Every folder of src/ may include its own headers and those of the folders listed for it,
# all of them below it; src/main.cpp (the folder "."), the start-up order, may include any.
cmake_minimum_required(VERSION 3.20)
set(layers
  "tables:"
  "pc/host:tables"
  "pc:pc/host tables"
  "textutil:pc tables"
  "screen:pc tables textutil"
  "failure:pc screen tables textutil"
  "run:pc tables textutil"
  "archive:pc run tables textutil"
  "driver:archive failure pc run screen tables textutil"
  ".:archive driver failure pc pc/host run screen tables textutil")

foreach(layer ${layers})
  string(REPLACE ":" ";" parts "${layer}")
  list(GET parts 0 folder)
  list(LENGTH parts count)
  set(below "")
  if(count GREATER 1)
    list(GET parts 1 below)
    separate_arguments(below)
  endif()
  set("may_include_${folder}" ${folder} ${below})
  list(APPEND folders "${folder}")
endforeach()

file(GLOB_RECURSE files RELATIVE ${VNL_SOURCE_DIR}/src ${VNL_SOURCE_DIR}/src/*.cpp ${VNL_SOURCE_DIR}/src/*.h)
set(faults "")
foreach(file ${files})
  get_filename_component(folder ${file} DIRECTORY)
  if(folder STREQUAL "")
    set(folder .)
  endif()
  if(NOT folder IN_LIST folders)
    string(APPEND faults "\n  ${file}: the folder ${folder} has no place in the layers")
    continue()
  endif()
  file(STRINGS ${VNL_SOURCE_DIR}/src/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
    get_filename_component(target ${header} DIRECTORY)
    if(target IN_LIST may_include_${folder})
      continue()
    endif()
    string(APPEND faults "\n  ${file} includes ${header}: ${target} is not below ${folder}")
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "Includes against the layers (cmake/check_layers.cmake):${faults}")
endif()
if(VNL_STAMP)
  file(TOUCH ${VNL_STAMP})
endif()
