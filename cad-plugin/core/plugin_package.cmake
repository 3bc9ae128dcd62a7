# The plug-in proper (against the CAD SDK) and its package in the application folder:
#   CadClient/vaskorcadbridgemac.bundle/PackageContents.xml
#   CadClient/vaskorcadbridgemac.bundle/Contents/Mac/<D>/vaskor-mac-<D>.lsp
#   CadClient/vaskorcadbridgemac.bundle/Contents/Mac/<D>/vaskorcadbridgemac.bundle/Contents/{Info.plist,MacOS/vaskorcadbridgemac}
#   CadClient/bundle-manifest.json
set(PLUGIN_RELEASE_FOLDER "2026")
set(PLUGIN_PACKAGE_DIR "${PELVAR_APP_CADCLIENT}/vaskorcadbridgemac.bundle")
set(PLUGIN_RELEASE_DIR "${PLUGIN_PACKAGE_DIR}/Contents/Mac/${PLUGIN_RELEASE_FOLDER}")
set(PLUGIN_NATIVE_BUNDLE "${PLUGIN_RELEASE_DIR}/vaskorcadbridgemac.bundle")
set(PLUGIN_MODULE_FILE "${PLUGIN_NATIVE_BUNDLE}/Contents/MacOS/vaskorcadbridgemac")
set(PLUGIN_MANIFEST "${PELVAR_APP_CADCLIENT}/bundle-manifest.json")
set(PLUGIN_PACKAGE_SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/../package")
set(VASKOR_PLUGIN_PACKAGE_DIR "${PLUGIN_PACKAGE_DIR}" CACHE INTERNAL "The plug-in package folder")

add_library(vaskorcadbridgemac_objects OBJECT
  readiness.cpp
  connection_supervisor.cpp
  action_table.cpp
  command_queue.cpp
  running_task.cpp
  document_tasks.cpp
  drawing_locks.cpp
  lifecycle.cpp
  plugin_state.cpp
  platform_linux.cpp
  ../drawing/document_facts.cpp
  ../drawing/plot_resources.cpp
  ../drawing/native_plot.cpp
  ../drawing/plot_output.cpp
  ../drawing/frame_recognition.cpp
  ../drawing/frame_extraction.cpp
  ../drawing/font_repair.cpp
  ../drawing/block_queries.cpp
  ../drawing/layout_restoration.cpp
  ../drawing/layout_plot.cpp
  ../drawing/drawing_layouts.cpp
  ../drawing/query_registry.cpp
  ../drawing/readonly_fallback.cpp)
target_include_directories(vaskorcadbridgemac_objects PUBLIC
  "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/../drawing")
target_link_libraries(vaskorcadbridgemac_objects PUBLIC cadsdk-headers vaskor_plugin_base macos_standin)
set_target_properties(vaskorcadbridgemac_objects PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
pelvar_warnings(vaskorcadbridgemac_objects)
# Sources whose file-local helpers share a name with a batch-mate's.
set_source_files_properties(lifecycle.cpp ../drawing/layout_plot.cpp ../drawing/drawing_layouts.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)

add_library(vaskorcadbridgemac MODULE $<TARGET_OBJECTS:vaskorcadbridgemac_objects>)
target_link_libraries(vaskorcadbridgemac PRIVATE vaskor_plugin_base macos_standin cadsdk)
set_target_properties(vaskorcadbridgemac PROPERTIES
  PREFIX ""
  SUFFIX ""
  OUTPUT_NAME vaskorcadbridgemac
  LIBRARY_OUTPUT_DIRECTORY "${PLUGIN_NATIVE_BUNDLE}/Contents/MacOS"
  CXX_VISIBILITY_PRESET hidden
  LINK_OPTIONS "-Wl,--no-undefined")

file(MAKE_DIRECTORY "${PLUGIN_NATIVE_BUNDLE}/Contents/MacOS")
configure_file("${PLUGIN_PACKAGE_SOURCES}/PackageContents.xml.in" "${PLUGIN_PACKAGE_DIR}/PackageContents.xml" @ONLY)
configure_file("${PLUGIN_PACKAGE_SOURCES}/bootstrap.lsp.in"
  "${PLUGIN_RELEASE_DIR}/vaskor-mac-${PLUGIN_RELEASE_FOLDER}.lsp" @ONLY)
configure_file("${PLUGIN_PACKAGE_SOURCES}/Info.plist.in" "${PLUGIN_NATIVE_BUNDLE}/Contents/Info.plist" @ONLY)

add_custom_command(
  OUTPUT "${PLUGIN_MANIFEST}"
  COMMAND "${CMAKE_COMMAND}" "-DBUNDLE=${PLUGIN_PACKAGE_DIR}" "-DOUTPUT=${PLUGIN_MANIFEST}"
          "-DVERSION=${PROJECT_VERSION}" -P "${PLUGIN_PACKAGE_SOURCES}/write_manifest.cmake"
  DEPENDS vaskorcadbridgemac "${PLUGIN_PACKAGE_SOURCES}/write_manifest.cmake"
          "${PLUGIN_PACKAGE_DIR}/PackageContents.xml" "${PLUGIN_NATIVE_BUNDLE}/Contents/Info.plist"
          "${PLUGIN_RELEASE_DIR}/vaskor-mac-${PLUGIN_RELEASE_FOLDER}.lsp"
  COMMENT "Writing the plug-in package manifest"
  VERBATIM)
add_custom_target(vaskorcadbridgemac_package ALL DEPENDS "${PLUGIN_MANIFEST}")

if(BUILD_TESTING)
  # The module in the simulated host, beside the real Plot service. Discovery probes port
  # 8165 first, hence the lock; the open tool of the macOS stand-in only records.
  set(plugin_test_env
    "PATH=${CMAKE_BINARY_DIR}/stand-ins/macos/bin:$ENV{PATH}"
    PELVAR_OPEN_RECORD_ONLY=1)
  pkg_check_modules(PLUGIN_TEST_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  # The tests' paths of the source tree and the build, on one small object.
  add_library(cadplugin_test_paths STATIC test_build_paths.cpp)
  target_include_directories(cadplugin_test_paths PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
  pelvar_path_definitions(cadplugin_test_paths SOURCES test_build_paths.cpp
    DEFINITIONS
      FIXTURES_DIR="${CADHOST_FIXTURES_DIR}"
      PLUGIN_MODULE="${PLUGIN_MODULE_FILE}"
      PLOT_SERVICE_EXE="${PELVAR_APP_WEBSERVER}/Vaskor.Pelvar.Plot"
      CADHOST_EXE="${CADHOST_EXECUTABLE}")
  pelvar_warnings(cadplugin_test_paths)
  pelvar_add_gtest(NAME cadplugin_host LABEL integration
    SOURCES plugin_host_test.cpp
    LIBS cadsdk cadplugin_test_paths nlohmann_json::nlohmann_json PkgConfig::PLUGIN_TEST_HTTPLIB
    RESOURCE_LOCK plot-port-8165
    ENVIRONMENT ${plugin_test_env}
    TIMEOUT 120)
  # The module in the host program, run as its own process (the CAD program's lock), beside
  # the real Plot service.
  pelvar_add_gtest(NAME cadplugin_host_process LABEL integration
    SOURCES plugin_process_test.cpp
    LIBS cadplugin_test_paths nlohmann_json::nlohmann_json PkgConfig::PLUGIN_TEST_HTTPLIB
    RESOURCE_LOCK plot-port-8165 cad-process
    ENVIRONMENT ${plugin_test_env}
    TIMEOUT 120)
  add_dependencies(cadplugin_host_process cad-host)
  # The queue tests' fixture, shared by the queue and drawing tests.
  add_library(cadplugin_queue_fixture STATIC queue_test_fixture.cpp)
  target_link_libraries(cadplugin_queue_fixture PUBLIC cadsdk vaskor_plugin_base cadplugin_test_paths nlohmann_json::nlohmann_json GTest::gtest)
  pelvar_warnings(cadplugin_queue_fixture)
  pelvar_test_code(cadplugin_queue_fixture)
  pelvar_add_gtest(NAME cadplugin_queue LABEL unit
    SOURCES command_queue_test.cpp task_ending_test.cpp $<TARGET_OBJECTS:vaskorcadbridgemac_objects>
    LIBS cadsdk vaskor_plugin_base macos_standin nlohmann_json::nlohmann_json
    RESOURCE_LOCK plot-port-8165
    ENVIRONMENT ${plugin_test_env})
  # The drawing services in the host, driven through the queue and called directly.
  pelvar_add_gtest(NAME cadplugin_drawing LABEL unit
    SOURCES ../drawing/frame_extraction_test.cpp ../drawing/font_repair_test.cpp ../drawing/block_query_test.cpp ../drawing/layout_plot_test.cpp ../drawing/drawing_layouts_test.cpp ../drawing/native_plot_test.cpp $<TARGET_OBJECTS:vaskorcadbridgemac_objects>
    LIBS cadsdk vaskor_plugin_base macos_standin nlohmann_json::nlohmann_json
    RESOURCE_LOCK plot-port-8165
    ENVIRONMENT ${plugin_test_env})
  # Its own Home() beside drawing_layouts_test.cpp's.
  set_source_files_properties(../drawing/native_plot_test.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  foreach(target IN ITEMS cadplugin_queue cadplugin_drawing)
    target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/../drawing")
    target_link_libraries(${target} PRIVATE cadplugin_queue_fixture cadsdk-headers)
  endforeach()

  find_package(benchmark QUIET)
  if(benchmark_FOUND)
    add_executable(cadplugin_drawing_bench ../bench/drawing_bench.cpp $<TARGET_OBJECTS:vaskorcadbridgemac_objects>)
    target_include_directories(cadplugin_drawing_bench PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/../drawing")
    target_link_libraries(cadplugin_drawing_bench PRIVATE cadsdk cadsdk-headers vaskor_plugin_base macos_standin
      cadplugin_test_paths nlohmann_json::nlohmann_json PkgConfig::PLUGIN_TEST_HTTPLIB benchmark::benchmark)
    pelvar_benchmark(cadplugin_drawing_bench)
  endif()

  foreach(test IN ITEMS cadplugin_host cadplugin_host_process)
    add_dependencies(${test} vaskorcadbridgemac_package)
    foreach(dep IN ITEMS plot_service macos_tools)
      if(TARGET ${dep})
        add_dependencies(${test} ${dep})
      endif()
    endforeach()
  endforeach()
endif()
