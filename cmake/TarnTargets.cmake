# Shared compile settings and helpers for every target of the project.

add_library(tarn_options INTERFACE)
target_compile_options(tarn_options INTERFACE -Wall -Wextra -fno-strict-aliasing)
target_compile_definitions(tarn_options INTERFACE
  QT_DISABLE_DEPRECATED_BEFORE=0x060000
  QT_NO_URL_CAST_FROM_STRING
  TARN_VERSION="${PROJECT_VERSION}")

# The linker. Each Debug test executable carries about 100 MB of debug data,
# and GNU ld spent more CPU on linking them than on compiling whole folders:
# lld links one in about a third of ld.bfd's time, gold in half. The first of
# them that works is taken; -DTARN_LINKER=bfd keeps the default.
set(TARN_LINKER "" CACHE STRING "Linker for -fuse-ld (lld, gold, bfd); empty: lld, else gold, else the default")
include(CheckLinkerFlag)
set(tarn_linkers ${TARN_LINKER})
if(NOT tarn_linkers)
  set(tarn_linkers lld gold)
endif()
foreach(ld ${tarn_linkers})
  if(ld STREQUAL "bfd")
    break()
  endif()
  check_linker_flag(CXX -fuse-ld=${ld} TARN_LINKER_${ld}_WORKS)
  if(TARN_LINKER_${ld}_WORKS)
    target_link_options(tarn_options INTERFACE -fuse-ld=${ld})
    break()
  endif()
endforeach()

# The Qt headers almost every file includes, precompiled once per target.
set(TARN_PCH_HEADERS
  <QtCore/QObject> <QtCore/QString> <QtCore/QStringList> <QtCore/QByteArray>
  <QtCore/QList> <QtCore/QHash> <QtCore/QMap> <QtCore/QVariant>
  <QtCore/QDateTime> <QtCore/QJsonObject> <QtCore/QJsonArray>
  <QtCore/QJsonDocument> <QtCore/QJsonValue> <QtCore/QPointer>
  <QtCore/QTimer> <QtCore/QUrl> <QtCore/QDir> <QtCore/QFileInfo>
  <memory> <optional> <functional> <vector> <chrono>
  <qcoro6/qcoro/qcorotask.h>)
set(TARN_PCH_WIDGET_HEADERS
  <QtWidgets/QWidget> <QtWidgets/QDialog> <QtWidgets/QLabel>
  <QtWidgets/QPushButton> <QtWidgets/QBoxLayout> <QtWidgets/QLineEdit>)

# Every test's time limit is multiplied by this: builds that run the code
# several times slower (the sanitizers) raise it.
set(TARN_TEST_TIMEOUT_FACTOR 1 CACHE STRING "Factor on every test's time limit")

# tarn_add_test(NAME name LABEL label [label ...] SOURCES a.cpp ... [LIBS lib ...] [TIMEOUT s] [DEPENDS target ...] [SHARDS n])
# Declares one QtTest test under its area label. The test sources of an area
# (the folder below tests/, with its subfolders) are linked into one executable, tarn_tests_<area>,
# made later in tests/ (tarn_make_tests) so that every executable has the same
# compile definitions and can reuse one precompiled header. CTest still gets
# one test per NAME, running that executable with the NAME: a process of its
# own for each test class. `name` also stays a build target, and
# <build>/tests/<name> a command that runs the test alone. SHARDS n splits a
# long test over n CTest tests <name>_1 ... <name>_n, each a process running
# every n-th test function (TarnTest::exec); the command runs them all.
function(tarn_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;SHARDS" "LABEL;SOURCES;LIBS;DEPENDS" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "tarn_add_test(${T_NAME}): every test needs a LABEL")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(abs "")
  foreach(src ${T_SOURCES})
    get_filename_component(a ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND abs ${a})
  endforeach()
  # The area is the first folder: a subfolder's tests (often one or two)
  # join it rather than pay for an executable, a link and a precompiled
  # header load of their own.
  file(RELATIVE_PATH area ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" area "${area}")
  string(REGEX REPLACE "[^A-Za-z0-9_]" "_" area "${area}")
  set_property(GLOBAL APPEND PROPERTY TARN_TESTS ${T_NAME})
  set_property(GLOBAL PROPERTY TARN_TEST_${T_NAME}_AREA ${area})
  set_property(GLOBAL PROPERTY TARN_TEST_${T_NAME}_LABEL ${T_LABEL})
  set_property(GLOBAL PROPERTY TARN_TEST_${T_NAME}_TIMEOUT ${T_TIMEOUT})
  set_property(GLOBAL PROPERTY TARN_TEST_${T_NAME}_SHARDS "${T_SHARDS}")
  set_property(GLOBAL PROPERTY TARN_TEST_${T_NAME}_SOURCES ${abs})
  set_property(GLOBAL PROPERTY TARN_TEST_${T_NAME}_LIBS ${T_LIBS})
  set_property(GLOBAL PROPERTY TARN_TEST_${T_NAME}_DEPENDS ${T_DEPENDS})
endfunction()

# Makes the test executables (one per area) and the tests; called once, from
# tests/CMakeLists.txt.
function(tarn_make_tests)
  get_property(tests GLOBAL PROPERTY TARN_TESTS)
  set(areas "")
  foreach(name ${tests})
    get_property(area GLOBAL PROPERTY TARN_TEST_${name}_AREA)
    list(APPEND areas ${area})
    list(APPEND names_${area} ${name})
  endforeach()
  list(REMOVE_DUPLICATES areas)
  # Of the commands that may run, Ninja (1.11) starts the one written first:
  # the areas with the most files come first, so that their files are not
  # left to compile at the end while the other cores have nothing to do.
  set(order "")
  foreach(area ${areas})
    set(count 0)
    foreach(name ${names_${area}})
      get_property(s GLOBAL PROPERTY TARN_TEST_${name}_SOURCES)
      list(LENGTH s n)
      math(EXPR count "${count} + ${n}")
    endforeach()
    math(EXPR key "100000 - ${count}")
    list(APPEND order "${key}:${area}")
  endforeach()
  list(SORT order)
  list(TRANSFORM order REPLACE "^[0-9]+:" "" OUTPUT_VARIABLE areas)

  foreach(area ${areas})
    set(exe tarn_tests_${area})
    set(sources "")
    set(libs "")
    set(deps "")
    set(index "")
    foreach(name ${names_${area}})
      get_property(s GLOBAL PROPERTY TARN_TEST_${name}_SOURCES)
      get_property(l GLOBAL PROPERTY TARN_TEST_${name}_LIBS)
      get_property(d GLOBAL PROPERTY TARN_TEST_${name}_DEPENDS)
      list(APPEND sources ${s})
      list(APPEND libs ${l})
      list(APPEND deps ${d})
      set(files "")
      foreach(src ${s})
        get_filename_component(f ${src} NAME)
        list(APPEND files ${f})
      endforeach()
      string(APPEND index "    {\"${name}\", \"${files}\"},\n")
    endforeach()
    list(REMOVE_DUPLICATES sources)
    list(REMOVE_DUPLICATES libs)
    list(REMOVE_DUPLICATES deps)

    # The index: test name -> its source files (written only when it changes).
    set(index_file ${CMAKE_CURRENT_BINARY_DIR}/${exe}_index.cpp)
    file(WRITE ${index_file}.in
      "// Generated by tarn_make_tests; do not edit.\n"
      "namespace TarnTest {\n"
      "struct IndexEntry {\n    const char *name;\n    const char *sources;\n};\n"
      "extern const IndexEntry kIndex[];\nextern const int kIndexSize;\n"
      "const IndexEntry kIndex[] = {\n${index}};\n"
      "const int kIndexSize = int(sizeof(kIndex) / sizeof(kIndex[0]));\n"
      "} // namespace TarnTest\n")
    configure_file(${index_file}.in ${index_file} COPYONLY)

    add_executable(${exe} ${sources} ${index_file})
    target_link_libraries(${exe} PRIVATE tarn_test_main tarntestsupport ${libs})
    target_precompile_headers(${exe} REUSE_FROM tarn_test_pch)
    set_source_files_properties(${index_file} PROPERTIES SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
    # The test classes' moc output is included by their own sources; the
    # file automoc adds for headers is all but empty and needs no header.
    set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${exe}_autogen/mocs_compilation.cpp
      PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    # Loading the precompiled header costs a few seconds of CPU per
    # translation unit, about what a small test file costs to compile; so
    # the test files of an area also compile in unity batches (as the
    # libraries do, names at file scope must be unique within an area).
    if(TARN_UNITY_BUILD)
      set_target_properties(${exe} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
      target_compile_options(${exe} PRIVATE -Wno-subobject-linkage)
    endif()
    # The programs the tests start (DEPENDS) are built before the executable
    # is linked. With Ninja they are named as files of the link alone, so
    # that the test files compile without waiting for them (a target-level
    # dependency holds back the compiling too, and these programs link every
    # floor); make knows only target-level ones.
    if(deps)
      if(CMAKE_GENERATOR MATCHES "Ninja")
        foreach(dep ${deps})
          set_property(TARGET ${exe} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:${dep}>)
        endforeach()
      else()
        add_dependencies(${exe} ${deps})
      endif()
    endif()

    foreach(name ${names_${area}})
      get_property(label GLOBAL PROPERTY TARN_TEST_${name}_LABEL)
      get_property(timeout GLOBAL PROPERTY TARN_TEST_${name}_TIMEOUT)
      math(EXPR timeout "${timeout} * ${TARN_TEST_TIMEOUT_FACTOR}")
      # `cmake --build . --target <name>` builds what the test needs.
      add_custom_target(${name} DEPENDS ${exe})
      file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}
        CONTENT "#!/bin/sh\n# Runs the test ${name} alone; arguments go to QtTest.\nexec \"$<TARGET_FILE:${exe}>\" ${name} \"$@\"\n"
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
      get_property(shards GLOBAL PROPERTY TARN_TEST_${name}_SHARDS)
      if(shards AND shards GREATER 1)
        foreach(shard RANGE 1 ${shards})
          add_test(NAME ${name}_${shard} COMMAND ${exe} ${name})
          set_tests_properties(${name}_${shard} PROPERTIES
            LABELS "${label}"
            TIMEOUT ${timeout}
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=qt.qpa.*=false;TARN_TEST_SHARD=${shard}/${shards}")
        endforeach()
      else()
        add_test(NAME ${name} COMMAND ${exe} ${name})
        set_tests_properties(${name} PROPERTIES
          LABELS "${label}"
          TIMEOUT ${timeout}
          ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=qt.qpa.*=false")
      endif()
    endforeach()
  endforeach()
endfunction()

# moc reads every header a file includes, and CMake also hands it the
# compiler's own include folders: moc then preprocesses much of the standard
# library for each file it reads (about a second of CPU a file, a few hundred
# files). What moc writes depends only on the class declarations and Qt's
# macros, which it still finds; a standard header it cannot find it skips. So
# moc runs through a wrapper that leaves the compiler's folders out: the same
# output for a quarter of the CPU. Called once, after every target is made.
function(tarn_use_lean_moc)
  if(NOT CMAKE_HOST_UNIX OR NOT TARGET Qt6::moc)
    return()
  endif()
  set(drop "")
  foreach(dir ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES})
    list(APPEND drop "\"-I${dir}\"")
  endforeach()
  if(NOT drop)
    return()
  endif()
  list(JOIN drop "|" drop)
  set(wrapper ${CMAKE_BINARY_DIR}/tarn_moc.sh)
  file(GENERATE OUTPUT ${wrapper}
    CONTENT "#!/bin/sh\n# Generated by tarn_use_lean_moc: moc without the compiler's include folders.\nn=$#\nwhile [ $n -gt 0 ]; do\n  a=$1; shift; n=$((n - 1))\n  case $a in\n    ${drop}) ;;\n    *) set -- \"$@\" \"$a\" ;;\n  esac\ndone\nexec \"$<TARGET_FILE:Qt6::moc>\" \"$@\"\n"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(dirs ${PROJECT_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t ${targets})
      get_target_property(automoc ${t} AUTOMOC)
      if(automoc)
        set_target_properties(${t} PROPERTIES AUTOMOC_EXECUTABLE ${wrapper})
      endif()
    endforeach()
  endwhile()
endfunction()
