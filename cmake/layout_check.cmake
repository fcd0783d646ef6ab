# The layers' rule: arrows point one way. The core (settings/, output/)
# includes no caller's header (filter/, app/, tools/), and the printer
# application includes nothing of the filter. Checked for each folder when
# the build is configured, and by the layout test (this file run as a
# script with -DKQ212_SOURCE_DIR=...).

# The folders whose headers each folder may not include.
set(KQ212_FORBIDDEN_settings filter app tools)
set(KQ212_FORBIDDEN_output filter app tools)
set(KQ212_FORBIDDEN_app filter)

# Appends to out_var the include lines of the sources and headers in folder
# that name a header of one of the folders listed after it.
function(kq212_find_forbidden_includes folder out_var)
  string(JOIN "|" forbidden ${ARGN})
  file(GLOB files ${folder}/*.h ${folder}/*.cpp)
  set(found "")
  foreach(file IN LISTS files)
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](${forbidden})/")
    foreach(line IN LISTS includes)
      list(APPEND found "${file}: ${line}")
    endforeach()
  endforeach()
  set(${out_var} "${found}" PARENT_SCOPE)
endfunction()

# Fails the configuration when target's folder includes what it may not.
function(kq212_forbid_caller_includes target)
  get_target_property(folder ${target} SOURCE_DIR)
  get_filename_component(name ${folder} NAME)
  kq212_find_forbidden_includes(${folder} found ${KQ212_FORBIDDEN_${name}})
  if(found)
    string(JOIN "\n" text ${found})
    message(FATAL_ERROR "A header of a caller is included:\n${text}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND KQ212_SOURCE_DIR)
  set(all "")
  foreach(name settings output app)
    kq212_find_forbidden_includes(${KQ212_SOURCE_DIR}/${name} found ${KQ212_FORBIDDEN_${name}})
    list(APPEND all ${found})
  endforeach()
  if(all)
    string(JOIN "\n" text ${all})
    message(FATAL_ERROR "A header of a caller is included:\n${text}")
  endif()
  message(STATUS "settings/, output/ and app/ include no caller's header")
endif()
