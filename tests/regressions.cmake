# Inputs that once crashed, hung or flooded: fuzz/regress runs each one on the
# tolm of this build tree and checks that it ends in bounded time, memory and
# output, without a crash or a sanitizer report. One test per input.
file(GLOB TOLM_REGRESSION_INPUTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/regressions/*.c)
foreach(input IN LISTS TOLM_REGRESSION_INPUTS)
  get_filename_component(input_name ${input} NAME_WE)
  add_test(NAME regression.${input_name}
    COMMAND bash ${CMAKE_SOURCE_DIR}/fuzz/regress $<TARGET_FILE:tolm> ${input})
  # fuzz/regress stops a run after 10 seconds; this only guards the script.
  set_tests_properties(regression.${input_name} PROPERTIES TIMEOUT 60 LABELS regression)
endforeach()
