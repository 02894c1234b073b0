# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the message template of the text domain mervik-plugins from the
# sources: cmake -DSOURCE_DIR=... -DOUTPUT=... [-DXGETTEXT=...] -P pot.cmake
# Texts are marked with _() where they are printed and with N_() where they
# are written down for a later _(). Messages are sorted and carry no source
# location, so that the template changes only when a marked text does, not
# when code moves.
if(NOT XGETTEXT)
  find_program(XGETTEXT xgettext REQUIRED)
endif()
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/src/*.cc ${SOURCE_DIR}/src/*.h)
list(SORT sources)
execute_process(
  COMMAND ${XGETTEXT} --language=C++ --from-code=UTF-8 --keyword=_ --keyword=N_
          --add-comments=TRANSLATORS: --sort-output --no-location
          --package-name=volprobe --copyright-holder=the\ volprobe\ developers
          --msgid-bugs-address= --output=${OUTPUT} ${sources}
  WORKING_DIRECTORY ${SOURCE_DIR}
  RESULT_VARIABLE status
  ERROR_VARIABLE diagnostics)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "xgettext failed: ${diagnostics}")
endif()
