# The interface text tables: C++ generated at build time from the committed
# catalogue (src/l10n/catalogue) and compiled into the l10n floor. The generator
# checks the catalogue and stops the build on any inconsistency.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
# The interpreter itself rather than a version manager's shim in front of it:
# each start of such a shim can cost seconds on a busy machine. The tests of
# the generator use the same one.
if(NOT TARN_PYTHON3_FOR STREQUAL Python3_EXECUTABLE)
  execute_process(COMMAND ${Python3_EXECUTABLE} -c "import sys; print(sys.executable)"
    OUTPUT_VARIABLE real_python OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE python_rc)
  if(NOT python_rc EQUAL 0 OR NOT EXISTS "${real_python}")
    set(real_python ${Python3_EXECUTABLE})
  endif()
  set(TARN_PYTHON3 ${real_python} CACHE INTERNAL "python3 for the text-table generator")
  set(TARN_PYTHON3_FOR ${Python3_EXECUTABLE} CACHE INTERNAL "")
endif()

set(TARN_L10N_CATALOGUE ${CMAKE_CURRENT_LIST_DIR}/catalogue)
set(TARN_L10N_GENERATOR ${CMAKE_CURRENT_LIST_DIR}/generate_tables.py)
set(TARN_L10N_OUT ${CMAKE_CURRENT_BINARY_DIR}/l10n_generated)
set(TARN_L10N_LANGUAGES de en es fr id ja ko zh zh_TW)

set(TARN_L10N_INPUTS ${TARN_L10N_GENERATOR} ${TARN_L10N_CATALOGUE}/keys.txt)
set(TARN_L10N_OUTPUTS ${TARN_L10N_OUT}/app_localizations.h ${TARN_L10N_OUT}/app_localizations_tables.h)
foreach(lang ${TARN_L10N_LANGUAGES})
  string(TOLOWER ${lang} lower)
  list(APPEND TARN_L10N_OUTPUTS ${TARN_L10N_OUT}/app_localizations_${lower}.cpp)
  list(APPEND TARN_L10N_INPUTS ${TARN_L10N_CATALOGUE}/${lang}.txt)
endforeach()

# The generator rewrites only the files whose text changed; the stamp marks the
# run, so that the generator runs again only when its inputs change.
add_custom_command(
  OUTPUT ${TARN_L10N_OUT}/generated.stamp ${TARN_L10N_OUTPUTS}
  COMMAND ${TARN_PYTHON3} ${TARN_L10N_GENERATOR} ${TARN_L10N_CATALOGUE} ${TARN_L10N_OUT}
  COMMAND ${CMAKE_COMMAND} -E touch ${TARN_L10N_OUT}/generated.stamp
  DEPENDS ${TARN_L10N_INPUTS}
  COMMENT "Generating the interface text tables"
  VERBATIM)

target_sources(tarn_l10n PRIVATE ${TARN_L10N_OUTPUTS})
target_include_directories(tarn_l10n PRIVATE ${TARN_L10N_OUT})
