# The interface text tables: C++ generated at build time from the committed
# catalogue (src/l10n/catalogue) and compiled into tarncore. The generator
# checks the catalogue and stops the build on any inconsistency.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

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
  COMMAND ${Python3_EXECUTABLE} ${TARN_L10N_GENERATOR} ${TARN_L10N_CATALOGUE} ${TARN_L10N_OUT}
  COMMAND ${CMAKE_COMMAND} -E touch ${TARN_L10N_OUT}/generated.stamp
  DEPENDS ${TARN_L10N_INPUTS}
  COMMENT "Generating the interface text tables"
  VERBATIM)

target_sources(tarncore PRIVATE ${TARN_L10N_OUTPUTS})
target_include_directories(tarncore PUBLIC ${TARN_L10N_OUT})
