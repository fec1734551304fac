# The generated files the Linux package installs, made at build time from the
# programs themselves so that they say what the programs do (cmake -P):
#
#   -DMODE=man -DPROGRAM=P -DHELP2MAN=H -DGZIP=G -DWHAT="what P does" -DSEE=OTHER -DOUT=P.1.gz
#       P's man page, by help2man from `P --help` and `P --version`; when P
#       lists commands under "Commands:", a section shows each one's --help.
#   -DMODE=completion -DPROGRAM=skimdex-cli -DSHELL_NAME=bash -DOUT=FILE
#       `skimdex-cli completions SHELL_NAME`
#   -DMODE=gzip -DGZIP=G -DIN=FILE -DOUT=FILE.gz
#
# gzip -9n: the highest compression, and no name or time stamp in the header
# (Debian's rule for what a package installs).
cmake_minimum_required(VERSION 3.25)

function(run_into out)
  execute_process(COMMAND ${ARGN} OUTPUT_FILE ${out} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN}: ${status}")
  endif()
endfunction()

# Text for roff's no-fill mode: backslashes and minus signs escaped, and a
# line that starts with a control character kept from being a request.
function(roff_text text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The include file help2man reads: each command's --help, at a width a man
# page's indented text fits.
function(command_sections program file)
  execute_process(COMMAND ${program} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
  string(FIND "${help}" "\nCommands:\n" at)
  string(REPLACE "-" "\\-" see "${SEE}")
  set(text "[SEE ALSO]\n.BR ${see} (1)\n")
  if(status EQUAL 0 AND NOT at EQUAL -1)
    string(APPEND text "[COMMANDS IN DETAIL]\n")
    string(REGEX MATCHALL "\n  [a-z]+  " names "${help}")
    set(ENV{COLUMNS} 72)
    foreach(name IN LISTS names)
      string(STRIP "${name}" name)
      execute_process(COMMAND ${program} ${name} --help OUTPUT_VARIABLE command_help COMMAND_ERROR_IS_FATAL ANY)
      roff_text("${command_help}" command_help)
      get_filename_component(program_name ${program} NAME)
      string(REPLACE "-" "\\-" program_name "${program_name}")
      string(APPEND text ".SS ${program_name} ${name}\n.nf\n${command_help}.fi\n")
    endforeach()
  endif()
  file(WRITE ${file} "${text}")
endfunction()

if(MODE STREQUAL "man")
  set(include ${OUT}.include)
  command_sections(${PROGRAM} ${include})
  run_into(${OUT}.tmp ${HELP2MAN} --no-info --locale=C.UTF-8 --section=1 --name=${WHAT} --include=${include} ${PROGRAM})
  run_into(${OUT} ${GZIP} -9nc ${OUT}.tmp)
  file(REMOVE ${OUT}.tmp ${include})
elseif(MODE STREQUAL "completion")
  run_into(${OUT} ${PROGRAM} completions ${SHELL_NAME})
elseif(MODE STREQUAL "gzip")
  run_into(${OUT} ${GZIP} -9nc ${IN})
else()
  message(FATAL_ERROR "docs.cmake: no MODE ${MODE}")
endif()
