# SPDX-License-Identifier: Apache-2.0
# cmake -DREADME=<README.md> -DHEADING=<heading line> -DSOURCES=<file>[|<file>...]
#       -P CheckReadmeExample.cmake
# Fails unless the C++ code blocks under the heading hold exactly the files' texts, in order.
foreach(var README HEADING SOURCES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not given")
  endif()
endforeach()
file(READ ${README} readme)
string(REPLACE "\r\n" "\n" readme "${readme}")

string(FIND "${readme}" "\n${HEADING}\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${README}: no heading '${HEADING}'")
endif()
string(LENGTH "\n${HEADING}\n" heading_length)
math(EXPR at "${at} + ${heading_length}")
string(SUBSTRING "${readme}" ${at} -1 section)
# The section ends at the next heading of the same level.
string(FIND "${section}" "\n## " next)
if(NOT next EQUAL -1)
  string(SUBSTRING "${section}" 0 ${next} section)
endif()

string(REPLACE "|" ";" sources "${SOURCES}")
foreach(source IN LISTS sources)
  string(FIND "${section}" "```cpp\n" open)
  if(open EQUAL -1)
    message(FATAL_ERROR "${README}: no ```cpp block under '${HEADING}' for ${source}")
  endif()
  math(EXPR first "${open} + 7")
  string(SUBSTRING "${section}" ${first} -1 section)
  string(FIND "${section}" "\n```\n" close)
  if(close EQUAL -1)
    message(FATAL_ERROR "${README}: a ```cpp block under '${HEADING}' is not closed")
  endif()
  math(EXPR length "${close} + 1")
  string(SUBSTRING "${section}" 0 ${length} block)
  string(SUBSTRING "${section}" ${length} -1 section)

  file(READ ${source} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  if(NOT block STREQUAL text)
    get_filename_component(name ${source} NAME)
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/readme-${name} "${block}")
    message(FATAL_ERROR "${README}: the ```cpp block under '${HEADING}' that stands for "
                        "${source} differs from it; the block as it is: "
                        "${CMAKE_CURRENT_BINARY_DIR}/readme-${name}")
  endif()
  message(STATUS "the README shows ${source} as it is")
endforeach()
