# SPDX-License-Identifier: MIT
#
# The files a .deb carries beyond the install, made at configure time into
# BINARY_DIR/debian from the tree's own: copyright (machine-readable, from
# LICENSE), changelog.Debian.gz (from CHANGELOG.md, one entry per release,
# Debian revision 1), the upstream changelog as changelog.gz, and the manual
# pages compressed as Debian has them (gzip -9n: no name, no time stamp, so
# the same sources give the same bytes).
#
# quorvane_debian_files(MAINTAINER REVISION) sets QUORVANE_DEBIAN_PAGES_1,
# QUORVANE_DEBIAN_PAGES_3 and QUORVANE_DEBIAN_DOCS to the files made.

# "Www, DD Mon YYYY 00:00:00 +0000" for an ISO date YYYY-MM-DD.
function(quorvane_debian_date iso out)
  if(NOT iso MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
    message(FATAL_ERROR "CHANGELOG.md: a release date must be YYYY-MM-DD, not \"${iso}\"")
  endif()
  set(year ${CMAKE_MATCH_1})
  set(day ${CMAKE_MATCH_3})
  math(EXPR month "${CMAKE_MATCH_2}")  # no leading zero
  # The day of the week by Zeller's congruence: January and February count
  # as months 13 and 14 of the year before.
  set(m ${month})
  set(y ${year})
  if(m LESS 3)
    math(EXPR m "${m} + 12")
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR weekday "(${day} + (13 * (${m} + 1)) / 5 + ${y} + ${y} / 4 - ${y} / 100 + ${y} / 400) % 7")
  set(weekdays Sat Sun Mon Tue Wed Thu Fri)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET weekdays ${weekday} weekday_name)
  math(EXPR month_index "${month} - 1")
  list(GET months ${month_index} month_name)
  set(${out} "${weekday_name}, ${day} ${month_name} ${year} 00:00:00 +0000" PARENT_SCOPE)
endfunction()

# Appends one changelog item to the variable named out: "  * " and the text
# without Markdown's backticks, wrapped to 78 columns.
function(quorvane_debian_item text out)
  string(REPLACE "`" "" text "${text}")
  string(REGEX REPLACE "[ \t]+" " " text "${text}")
  string(STRIP "${text}" text)
  string(REPLACE " " ";" words "${text}")
  set(result "${${out}}")
  set(line "  *")
  foreach(word IN LISTS words)
    string(LENGTH "${line} ${word}" length)
    if(length GREATER 78 AND NOT line STREQUAL "  *" AND NOT line STREQUAL "   ")
      string(APPEND result "${line}\n")
      set(line "   ")
    endif()
    string(APPEND line " ${word}")
  endforeach()
  string(APPEND result "${line}\n")
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

function(quorvane_gzip input output)
  execute_process(COMMAND "${QUORVANE_GZIP}" -9n -c "${input}" OUTPUT_FILE "${output}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${input}")
  endif()
endfunction()

function(quorvane_debian_files maintainer revision)
  find_program(QUORVANE_GZIP gzip REQUIRED)
  set(dir ${CMAKE_BINARY_DIR}/debian)
  file(MAKE_DIRECTORY ${dir})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
    ${PROJECT_SOURCE_DIR}/docs/Quorvane.1 ${PROJECT_SOURCE_DIR}/docs/Quorvane-scan.1
    ${PROJECT_SOURCE_DIR}/docs/quorvane-util.3)

  # copyright: the licence's text as the format wants it, each line indented
  # by one space and an empty line as " .".
  file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE license_lines)
  set(holder "")
  set(text "")
  foreach(line IN LISTS license_lines)
    if(line MATCHES "^Copyright \\(c\\) (.*)$")
      set(holder "${CMAKE_MATCH_1}")
    elseif(line STREQUAL "" AND text STREQUAL "")
    elseif(line STREQUAL "")
      string(APPEND text " .\n")
    elseif(NOT line STREQUAL "MIT License")
      string(APPEND text " ${line}\n")
    endif()
  endforeach()
  if(holder STREQUAL "")
    message(FATAL_ERROR "LICENSE has no \"Copyright (c) YEAR HOLDER\" line")
  endif()
  string(REGEX REPLACE " \\.\n$" "" text "${text}")
  file(WRITE ${dir}/copyright
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: Quorvane\n"
    "\n"
    "Files: *\n"
    "Copyright: ${holder}\n"
    "License: Expat\n"
    "\n"
    "License: Expat\n"
    "${text}")

  # changelog.Debian: every "## [VERSION] - DATE" section of CHANGELOG.md,
  # in its order (newest first), its "- " items as the entry's lines.
  file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md changelog_lines)
  set(debian "")
  set(version "")
  set(item "")
  set(found_project_version OFF)
  # A heading after the last line closes the last section.
  list(APPEND changelog_lines "## [end]")
  foreach(line IN LISTS changelog_lines)
    if(line MATCHES "^- (.*)$" OR line MATCHES "^## " OR line STREQUAL "" OR line MATCHES "^### ")
      if(NOT item STREQUAL "" AND NOT version STREQUAL "")
        quorvane_debian_item("${item}" entry)
      endif()
      set(item "")
    endif()
    if(line MATCHES "^## ")
      if(NOT version STREQUAL "")
        string(APPEND debian
          "quorvane (${version}-${revision}) unstable; urgency=medium\n\n"
          "${entry}\n -- ${maintainer}  ${date}\n\n")
      endif()
      set(version "")
      set(entry "")
      if(line MATCHES "^## \\[([0-9][0-9.]*)\\] - ([0-9-]+)$")
        set(version ${CMAKE_MATCH_1})
        quorvane_debian_date(${CMAKE_MATCH_2} date)
        if(version STREQUAL PROJECT_VERSION)
          set(found_project_version ON)
        endif()
      endif()
    elseif(line MATCHES "^- (.*)$")
      set(item "${CMAKE_MATCH_1}")
    elseif(NOT item STREQUAL "" AND line MATCHES "^  +(.*)$")
      string(APPEND item " ${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(NOT found_project_version)
    message(FATAL_ERROR "CHANGELOG.md has no section \"## [${PROJECT_VERSION}] - YYYY-MM-DD\" for this version")
  endif()
  string(REGEX REPLACE "\n\n$" "\n" debian "${debian}")
  file(WRITE ${dir}/changelog.Debian "${debian}")
  quorvane_gzip(${dir}/changelog.Debian ${dir}/changelog.Debian.gz)
  quorvane_gzip(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${dir}/changelog.gz)

  foreach(page Quorvane.1 Quorvane-scan.1 quorvane-util.3)
    quorvane_gzip(${PROJECT_SOURCE_DIR}/docs/${page} ${dir}/${page}.gz)
  endforeach()
  set(QUORVANE_DEBIAN_PAGES_1 ${dir}/Quorvane.1.gz ${dir}/Quorvane-scan.1.gz PARENT_SCOPE)
  set(QUORVANE_DEBIAN_PAGES_3 ${dir}/quorvane-util.3.gz PARENT_SCOPE)
  set(QUORVANE_DEBIAN_DOCS ${dir}/copyright ${dir}/changelog.Debian.gz ${dir}/changelog.gz PARENT_SCOPE)
endfunction()
