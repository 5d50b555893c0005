# Shared build settings of the Talvor targets.

# The engine's own folder in the build tree: library files, helper stand-ins,
# the repair log. TALVOR_HOME overrides it at run time.
set(TALVOR_HOME_DIR ${CMAKE_BINARY_DIR}/home CACHE INTERNAL "")
# Copies of the demo machines that scans and repairs may change freely.
set(TALVOR_MACHINES_DIR ${CMAKE_BINARY_DIR}/machines CACHE INTERNAL "")
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/home)
# Real inputs from outside the project (hives from real machines), kept
# unchanged in the repository.
set(TALVOR_TESTDATA_DIR ${PROJECT_SOURCE_DIR}/tests/fixtures/testdata CACHE PATH "Real test inputs")

# Engine text is GBK: GCC compiles narrow literals to code page 936. Clang
# (used only for the fuzz targets) has no such option; its literals stay UTF-8,
# which is fine for memory-safety fuzzing.
set(TALVOR_GBK_FLAG $<$<CXX_COMPILER_ID:GNU>:-fexec-charset=GBK>)

function(talvor_sanitize target)
  if(TALVOR_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                                             -fno-sanitize-recover=undefined)
    target_link_options(${target} PUBLIC -fsanitize=address,undefined)
  endif()
endfunction()

# A target of the engine core: GBK literals, warnings, hidden symbols.
function(talvor_engine_target target)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_compile_definitions(${target} PRIVATE TALVOR_BUILDING_ENGINE
                             TALVOR_DES_KEY_HEX="${TALVOR_DES_KEY}")
  target_compile_options(${target} PRIVATE ${TALVOR_GBK_FLAG} -Wall -Wextra -Wno-unused-parameter
                         -fvisibility=hidden -fvisibility-inlines-hidden)
  talvor_sanitize(${target})
endfunction()

# A GoogleTest program of the unit tests: its sources compiled with GBK
# literals so that expected texts compare byte for byte with engine text.
function(talvor_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  find_package(GTest REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE talvor_static GTest::gtest GTest::gtest_main GTest::gmock ${ARG_LIBS})
  target_compile_options(${name} PRIVATE ${TALVOR_GBK_FLAG})
  target_compile_definitions(${name} PRIVATE
    TALVOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TALVOR_BINARY_DIR="${PROJECT_BINARY_DIR}"
    TALVOR_HOME_DIR="${TALVOR_HOME_DIR}" TALVOR_TESTDATA_DIR="${TALVOR_TESTDATA_DIR}")
  talvor_sanitize(${name})
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "TALVOR_HOME=${TALVOR_HOME_DIR}")
endfunction()
