# The library's layers, each an object library of src/<layer>/*.cpp.
#
#   cpp_api ─────────┐          c_api
#      │ (public C interface,   │
#      │  one seam header)      │
#      ├──> animation ──> core <┘
#      │                   │
#   config ──┐         transport
#            │             │
#            │           serial
#            └──────> support <┘
#
# HALYX_LAYER_USES_<layer> names the layers whose headers <layer> includes
# (the layers below it follow from theirs). A layer compiles with an include
# root of its own under the build tree that holds only those layers' folders
# (as links to src/), so an include of a layer above, or beside, fails to
# compile instead of creeping in. HALYX_LAYER_CALLS_<layer> names layers whose
# code it needs at link time through the public C interface only, and
# HALYX_LAYER_SEAMS_<layer> the single private headers of such a layer it may
# include.
set(HALYX_LAYERS support serial transport core config animation c_api cpp_api)
set(HALYX_LAYER_USES_support "")
set(HALYX_LAYER_USES_serial support)
set(HALYX_LAYER_USES_transport serial)
set(HALYX_LAYER_USES_core transport)
set(HALYX_LAYER_USES_config support)
set(HALYX_LAYER_USES_animation core)
set(HALYX_LAYER_USES_c_api core)
set(HALYX_LAYER_USES_cpp_api core animation)
set(HALYX_LAYER_CALLS_cpp_api c_api config)
set(HALYX_LAYER_SEAMS_cpp_api c_api/module_drops.h)

# halyx_layer_closure(<out> <layer>...): the layers and every layer they use;
# with LINK, also the layers they call, i.e. every object library a program
# of those layers must link.
function(halyx_layer_closure out)
  cmake_parse_arguments(ARG "LINK" "" "" ${ARGN})
  set(result "")
  set(pending ${ARG_UNPARSED_ARGUMENTS})
  while(pending)
    list(POP_FRONT pending layer)
    if(NOT layer IN_LIST HALYX_LAYERS)
      message(FATAL_ERROR "unknown library layer '${layer}'")
    endif()
    if(NOT layer IN_LIST result)
      list(APPEND result ${layer})
      list(APPEND pending ${HALYX_LAYER_USES_${layer}})
      if(ARG_LINK)
        list(APPEND pending ${HALYX_LAYER_CALLS_${layer}})
      endif()
    endif()
  endwhile()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# halyx_layer_include_root(<layer> <out>): makes the include root of <layer>
# (links to the folders it may see, and to its seam headers) and returns it.
function(halyx_layer_include_root layer out)
  set(root ${PROJECT_BINARY_DIR}/layers/${layer})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  halyx_layer_closure(visible ${layer})
  foreach(below ${visible})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${below} ${root}/${below} SYMBOLIC)
  endforeach()
  foreach(seam ${HALYX_LAYER_SEAMS_${layer}})
    get_filename_component(folder ${seam} DIRECTORY)
    file(MAKE_DIRECTORY ${root}/${folder})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${seam} ${root}/${seam} SYMBOLIC)
  endforeach()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# halyx_link_layers(<target> <layer>...): links the object libraries of the
# layers and of everything they need.
function(halyx_link_layers target)
  halyx_layer_closure(layers LINK ${ARGN})
  foreach(layer ${layers})
    if(TARGET halyx_${layer})
      target_link_libraries(${target} PRIVATE halyx_${layer})
    endif()
  endforeach()
endfunction()

# halyx_add_layer_fence_test(): a CTest test that the include roots let each
# layer see exactly the layers it uses (cmake/CheckLayerFences.cmake).
function(halyx_add_layer_fence_test)
  # Lists travel comma-separated: add_test would split them at semicolons.
  string(REPLACE ";" "," layers "${HALYX_LAYERS}")
  set(args -DCOMPILER=${CMAKE_CXX_COMPILER} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DBINARY_DIR=${PROJECT_BINARY_DIR}
    -DLAYERS=${layers} -DINCLUDES=${PROJECT_SOURCE_DIR}/include,${HALYX_GENERATED_INCLUDE_DIR})
  foreach(layer ${HALYX_LAYERS})
    halyx_layer_closure(visible ${layer})
    string(REPLACE ";" "," visible "${visible}")
    string(REPLACE ";" "," seams "${HALYX_LAYER_SEAMS_${layer}}")
    list(APPEND args -DVISIBLE_${layer}=${visible} -DSEAMS_${layer}=${seams})
  endforeach()
  add_test(NAME layer_fences COMMAND ${CMAKE_COMMAND} ${args} -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayerFences.cmake)
endfunction()
