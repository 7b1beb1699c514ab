# Shared compile settings and helpers for every target of the project.

add_library(tarn_options INTERFACE)
target_compile_options(tarn_options INTERFACE -Wall -Wextra -fno-strict-aliasing)
target_compile_definitions(tarn_options INTERFACE
  QT_DISABLE_DEPRECATED_BEFORE=0x060000
  QT_NO_URL_CAST_FROM_STRING
  TARN_VERSION="${PROJECT_VERSION}")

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

# tarn_add_test(NAME name LABEL label SOURCES a.cpp ... [LIBS lib ...] [TIMEOUT s])
# Declares one QtTest executable under its area label. The executables are
# made later, all in tests/ (tarn_make_tests), so that every one of them has
# the same compile definitions and can reuse one precompiled header.
function(tarn_add_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS;DEPENDS" ${ARGN})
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
  set_property(GLOBAL APPEND PROPERTY TARN_TESTS ${T_NAME})
  set_property(GLOBAL PROPERTY TARN_TEST_${T_NAME}_LABEL ${T_LABEL})
  set_property(GLOBAL PROPERTY TARN_TEST_${T_NAME}_TIMEOUT ${T_TIMEOUT})
  set_property(GLOBAL PROPERTY TARN_TEST_${T_NAME}_SOURCES ${abs})
  set_property(GLOBAL PROPERTY TARN_TEST_${T_NAME}_LIBS ${T_LIBS})
  set_property(GLOBAL PROPERTY TARN_TEST_${T_NAME}_DEPENDS ${T_DEPENDS})
endfunction()

# Makes every declared test; called once, from tests/CMakeLists.txt.
function(tarn_make_tests)
  get_property(tests GLOBAL PROPERTY TARN_TESTS)
  foreach(name ${tests})
    get_property(label GLOBAL PROPERTY TARN_TEST_${name}_LABEL)
    get_property(timeout GLOBAL PROPERTY TARN_TEST_${name}_TIMEOUT)
    get_property(sources GLOBAL PROPERTY TARN_TEST_${name}_SOURCES)
    get_property(libs GLOBAL PROPERTY TARN_TEST_${name}_LIBS)
    get_property(deps GLOBAL PROPERTY TARN_TEST_${name}_DEPENDS)
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE tarntestsupport ${libs})
    target_precompile_headers(${name} REUSE_FROM tarn_test_pch)
    if(deps)
      add_dependencies(${name} ${deps})
    endif()
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
      LABELS "${label}"
      TIMEOUT ${timeout}
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=qt.qpa.*=false")
  endforeach()
endfunction()
