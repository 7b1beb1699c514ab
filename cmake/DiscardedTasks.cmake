# A QCoro task starts when it is called and runs on when its caller drops it;
# whatever it throws then ends in nobody's hands, unlogged and unseen. So the
# application's own code must hand every task on: co_await it, or start it
# with startTask / startUserTask (controller/workflow.h,
# view/components/workflow_errors.h), which log and show its failure.
#
# QCoro 0.8 does not mark its Task [[nodiscard]]. The build compiles the
# floors against a copy of QCoro's headers whose Task is, and makes the
# warning a discarded task then earns an error: a task dropped on the floor
# does not build. The copy differs from QCoro's headers by that attribute only.
get_target_property(tarn_qcoro_dirs QCoro6::Core INTERFACE_INCLUDE_DIRECTORIES)
set(tarn_qcoro_root "")
foreach(dir ${tarn_qcoro_dirs})
  if(NOT tarn_qcoro_root AND EXISTS ${dir}/qcoro6/qcoro/qcorotask.h)
    set(tarn_qcoro_root ${dir})
  endif()
endforeach()
if(NOT tarn_qcoro_root)
  message(FATAL_ERROR "qcoro6/qcoro/qcorotask.h not found below the include folders of QCoro6::Core: ${tarn_qcoro_dirs}")
endif()
set(TARN_QCORO_MARKED ${CMAKE_BINARY_DIR}/qcoro-nodiscard)
file(READ ${tarn_qcoro_root}/qcoro6/qcoro/qcorotask.h tarn_task_text)
set(tarn_task_marked "${tarn_task_text}")
if(NOT tarn_task_text MATCHES "class \\[\\[nodiscard\\]\\] Task")
  string(REPLACE "template<typename T>\nclass Task {" "template<typename T>\nclass [[nodiscard]] Task {"
    tarn_task_marked "${tarn_task_text}")
  if(tarn_task_marked STREQUAL tarn_task_text)
    message(FATAL_ERROR "The declaration of QCoro::Task in ${tarn_qcoro_root}/qcoro6/qcoro/qcorotask.h "
      "is not the one cmake/DiscardedTasks.cmake marks [[nodiscard]]; adapt it to this QCoro.")
  endif()
endif()
# The other headers are copied as they are (a header of the copy finds its
# neighbours there); the marked one is written only when its text changes, so
# that a new run of CMake rebuilds nothing.
file(COPY ${tarn_qcoro_root}/qcoro6 DESTINATION ${TARN_QCORO_MARKED} PATTERN qcorotask.h EXCLUDE)
set(tarn_task_copy ${TARN_QCORO_MARKED}/qcoro6/qcoro/qcorotask.h)
set(tarn_task_old "")
if(EXISTS ${tarn_task_copy})
  file(READ ${tarn_task_copy} tarn_task_old)
endif()
if(NOT tarn_task_old STREQUAL tarn_task_marked)
  file(WRITE ${tarn_task_copy} "${tarn_task_marked}")
endif()

# Compiles `target` against the marked copy, first on the include path in
# each of the forms QCoro's own targets give (<qcoro6/qcoro/…>, <QCoro/…>,
# "qcorotask.h"), with a discarded task an error.
function(tarn_forbid_discarded_tasks target)
  target_include_directories(${target} SYSTEM BEFORE PRIVATE
    ${TARN_QCORO_MARKED} ${TARN_QCORO_MARKED}/qcoro6 ${TARN_QCORO_MARKED}/qcoro6/qcoro ${TARN_QCORO_MARKED}/qcoro6/QCoro)
  target_compile_options(${target} PRIVATE -Werror=unused-result)
endfunction()
