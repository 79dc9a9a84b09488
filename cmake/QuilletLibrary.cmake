# quillet_library(name dir DEPS ...): a static library of every .cpp in a folder
# (and its posix/ subfolder, or win32/ for Windows), or an interface library
# while the folder has none.
function(quillet_library name)
  cmake_parse_arguments(QL "" "" "DEPS" ${ARGN})
  if(WIN32)
    set(system_dir win32)
  else()
    set(system_dir posix)
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/${system_dir}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_link_libraries(${name} PUBLIC ${QL_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${QL_DEPS})
  endif()
endfunction()
