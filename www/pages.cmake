# The two sample pages, made from one source: www/page.html.in holds
# everything they share (the style, the form, the boxes of the outcome,
# the script), and www/parts/ what one page has and the other has not.
# In page.html.in:
#   @PAGE_COMMENT@  a line of its own: the page's header comment,
#                   parts/<page>-comment.html
#   @PAGE_INTRO@    a line of its own: parts/<page>-intro.html, when there
#                   is one (the landing page's lines under the title)
#   @SENDMSG@ @RECVMSG@ @RECVHEX@ @ERRMSG@ @SENDHEX@ @PORTINFO@ @SENDTEXT@
#   @HEXHEAD@ @HEXFOOT@ @FRAMED@ @OUTCOME@ @DEVICES@ @COMMANDS@
#                   the program's markers in the template (<!#SENDMSG> and
#                   so on), nothing in the landing page
#   @FORM_ACTION@   the form's action attribute: none in the template (its
#                   form posts back to the program that served it), the
#                   program's address in the landing page
#   @ADDRESS@       that address, where a part names it
# A placeholder this file does not know stops the build, so that a typo
# cannot quietly leave a hole in a page.
#
# Configuring includes this file and calls corvane_write_pages; it also
# runs on its own, which is how tests/www makes the pages for other
# addresses:
#   cmake -DOUTPUT_DIR=DIR [-DFORM_ACTION=/corvane/corvane] -P www/pages.cmake

# On its own it needs the policies of the project's CMake, as configuring
# has them: under the old rules "@NAME@" in a quoted argument would be
# taken for a variable.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

set(CORVANE_PAGE_MARKERS SENDMSG RECVMSG RECVHEX ERRMSG SENDHEX PORTINFO SENDTEXT HEXHEAD HEXFOOT FRAMED OUTCOME
    DEVICES COMMANDS)

# corvane_write_pages(SOURCE_DIR OUTPUT_DIR ADDRESS): writes OUTPUT_DIR/
# corvane.html, the template, and OUTPUT_DIR/index.html, the landing page
# whose form posts to ADDRESS. A file whose bytes would not change is left
# as it is.
function(corvane_write_pages source_dir output_dir address)
  # The address goes into an HTML attribute as it is, and the pages are
  # ASCII: printable characters only, none that HTML would take as markup.
  if(NOT address MATCHES "^[!-~]+$" OR address MATCHES "[\"'<>&]")
    message(FATAL_ERROR "the landing page's form address must be printable ASCII without spaces, "
                        "quotes, <, > or &: '${address}'")
  endif()
  file(READ "${source_dir}/page.html.in" source)
  foreach(page corvane index)
    set(text "${source}")
    file(READ "${source_dir}/parts/${page}-comment.html" comment)
    string(REPLACE "@PAGE_COMMENT@\n" "${comment}" text "${text}")
    set(intro "")
    if(EXISTS "${source_dir}/parts/${page}-intro.html")
      file(READ "${source_dir}/parts/${page}-intro.html" intro)
    endif()
    string(REPLACE "@PAGE_INTRO@\n" "${intro}" text "${text}")
    foreach(marker IN LISTS CORVANE_PAGE_MARKERS)
      if(page STREQUAL "corvane")
        string(REPLACE "@${marker}@" "<!#${marker}>" text "${text}")
      else()
        string(REPLACE "@${marker}@" "" text "${text}")
      endif()
    endforeach()
    if(page STREQUAL "corvane")
      string(REPLACE "@FORM_ACTION@" "" text "${text}")
    else()
      string(REPLACE "@FORM_ACTION@" " action=\"@ADDRESS@\"" text "${text}")
    endif()
    # Every placeholder but the address is filled in by now; the address
    # goes in last, so that nothing in it is taken for one.
    string(REGEX MATCHALL "@[A-Z_]+@" left "${text}")
    list(REMOVE_ITEM left "@ADDRESS@")
    if(left)
      list(JOIN left " " left)
      message(FATAL_ERROR "${page}.html: www/page.html.in or www/parts/ holds ${left}, which the pages do not know")
    endif()
    string(REPLACE "@ADDRESS@" "${address}" text "${text}")
    file(WRITE "${output_dir}/${page}.html.new" "${text}")
    file(COPY_FILE "${output_dir}/${page}.html.new" "${output_dir}/${page}.html" ONLY_IF_DIFFERENT)
    file(REMOVE "${output_dir}/${page}.html.new")
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT OUTPUT_DIR)
    message(FATAL_ERROR "usage: cmake -DOUTPUT_DIR=DIR [-DFORM_ACTION=ADDRESS] -P ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  if(NOT DEFINED FORM_ACTION)
    set(FORM_ACTION /cgi-bin/corvane)
  endif()
  corvane_write_pages("${CMAKE_CURRENT_LIST_DIR}" "${OUTPUT_DIR}" "${FORM_ACTION}")
endif()
