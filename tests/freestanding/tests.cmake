# Tests that run the freestanding probes, foreign ones under their emulator.
# Included by CMakeLists.txt beside it, after the probe targets exist
# (probe_sources lists their sources).
#
# freestanding.elf.<arch>: every probe is a static executable of its class.
# probe_sys.<mode>.<arch>: the kernel interface and the process start, checked
# by the probe itself. The checks that need a parent's help (a data limit, the
# exit status) run from unit_core_<arch>, which therefore depends on the probes.

# The fixture of `probe_sys file`; the probe holds the same bytes.
set(probe_sys_fixture_dir ${CMAKE_CURRENT_BINARY_DIR}/probe_sys_fixture)
file(MAKE_DIRECTORY ${probe_sys_fixture_dir})
file(WRITE ${probe_sys_fixture_dir}/probe_sys.txt "one two\n")

set(arch ${WORDCOUNT_ARCH})
wordcount_program_name(probe_sys ${arch} probe_sys)

set(probes "")
foreach(source IN LISTS probe_sources)
    get_filename_component(probe ${source} NAME_WE)
    wordcount_program_name(probe_${probe} ${arch} program)
    list(APPEND probes $<TARGET_FILE:${program}>)
endforeach()
wordcount_elf_check_command(${arch} check_elf)
add_test(NAME freestanding.elf.${arch} COMMAND ${check_elf} ${probes})
set_tests_properties(freestanding.elf.${arch} PROPERTIES LABELS "freestanding;${arch}")

add_test(NAME probe_sys.start.${arch} COMMAND ${probe_sys} start one "two words" 3)
add_test(NAME probe_sys.break.${arch} COMMAND ${probe_sys} break)
# unoptimised.start.<arch>: the same start as the unoptimised probe sees it.
wordcount_program_name(probe_sys_unoptimised ${arch} probe_sys_unoptimised)
add_test(NAME unoptimised.start.${arch} COMMAND ${probe_sys_unoptimised} start one "two words" 3)
set_tests_properties(unoptimised.start.${arch} PROPERTIES LABELS "freestanding;${arch}")
add_test(NAME probe_sys.file.${arch} COMMAND ${probe_sys} file WORKING_DIRECTORY ${probe_sys_fixture_dir})
# A faulty open that creates files leaves the missing name behind; the next
# run starts without it.
add_test(NAME probe_sys.file_setup.${arch} COMMAND ${CMAKE_COMMAND} -E rm -f ${probe_sys_fixture_dir}/probe_sys.missing)
set_tests_properties(probe_sys.file_setup.${arch} PROPERTIES FIXTURES_SETUP probe_sys_fixture_${arch})
set_tests_properties(probe_sys.file.${arch} PROPERTIES FIXTURES_REQUIRED probe_sys_fixture_${arch})
set_tests_properties(probe_sys.start.${arch} probe_sys.break.${arch} probe_sys.file.${arch}
                     probe_sys.file_setup.${arch} PROPERTIES LABELS "freestanding;${arch}")
add_dependencies(unit_core_${arch} ${probe_sys})

# probe_sys.situations.<arch>: the kernel's errors from real situations,
# through the runtime's translation, on every architecture.
add_test(NAME probe_sys.situations.${arch}
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/situations.py --probe $<TARGET_FILE:${probe_sys}>
                 --emulator ${WORDCOUNT_RUNNER})
set_tests_properties(probe_sys.situations.${arch} PROPERTIES LABELS "freestanding;${arch}" SKIP_RETURN_CODE 77)
