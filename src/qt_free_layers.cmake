# The Qt-free libraries: the foundation's text, date and log helpers
# (core/utils, core/log), the records (data/models) and the box file format
# (data/datasources/local/box). The application build (src/CMakeLists.txt)
# and the libFuzzer build (fuzz/CMakeLists.txt, clang, no Qt) both make them
# from this file. New .cpp files in these folders are picked up on the next
# build.
set(KDS_SRC_DIR ${CMAKE_CURRENT_LIST_DIR})

# The .cpp and .h files under the given folders of src/.
function(kds_layer_sources out)
  set(found)
  foreach(folder ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${KDS_SRC_DIR}/${folder}/*.cpp ${KDS_SRC_DIR}/${folder}/*.h)
    list(APPEND found ${sources})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# One layer's object library: compiled once, its objects linked into `app`
# (or a fuzz target) by whoever links it directly.
function(kds_add_layer name)
  add_library(${name} OBJECT ${ARGN})
  target_include_directories(${name} PUBLIC ${KDS_SRC_DIR})
  target_compile_options(${name} PRIVATE ${KDS_WARNINGS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# A Qt-free layer: no moc, no uic.
function(kds_add_qt_free_layer name)
  kds_add_layer(${name} ${ARGN})
  set_target_properties(${name} PROPERTIES AUTOMOC OFF AUTOUIC OFF)
endfunction()

kds_layer_sources(KDS_CORE_STD_SOURCES core/utils)
kds_add_qt_free_layer(layer_core_std ${KDS_CORE_STD_SOURCES} ${KDS_SRC_DIR}/core/log.cpp ${KDS_SRC_DIR}/core/log.h
  ${KDS_SRC_DIR}/core/errors.h)
target_link_libraries(layer_core_std PUBLIC nlohmann_json::nlohmann_json)

kds_layer_sources(KDS_RECORDS_SOURCES data/models)
kds_add_qt_free_layer(layer_records ${KDS_RECORDS_SOURCES})
target_link_libraries(layer_records PUBLIC layer_core_std)

kds_layer_sources(KDS_BOX_SOURCES data/datasources/local/box)
kds_add_qt_free_layer(layer_box ${KDS_BOX_SOURCES})
target_link_libraries(layer_box PUBLIC layer_core_std ZLIB::ZLIB)
