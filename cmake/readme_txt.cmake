# Makes the Windows zip's README.txt from packaging/README.txt, putting the
# messages table of README.md in place of its MESSAGES line, so that the two
# documents share one table, and the release in place of @PCMTIDY_VERSION@.
# Called by install.cmake with README_MD, README_TXT_IN and README_TXT_OUT
# set; the text gets CRLF line ends.
file(READ ${README_MD} markdown)
string(REGEX MATCH "\n\\| message \\| meaning \\|\n\\| --- \\| --- \\|\n([^\n]+\n)+" table "${markdown}")
if(NOT table)
  message(FATAL_ERROR "no messages table in ${README_MD}")
endif()
string(REPLACE ";" "\\;" table "${table}")
string(REPLACE "\n" ";" rows "${table}")
set(messages "")
foreach(row IN LISTS rows)
  if(row MATCHES "^\\| `([^`]+)` \\| (.+) \\|$")
    set(message "${CMAKE_MATCH_1}")
    set(meaning "${CMAKE_MATCH_2}")
    # Markdown links read as their text.
    string(REGEX REPLACE "\\[([^]]+)\\]\\([^)]+\\)" "\"\\1\"" meaning "${meaning}")
    string(APPEND messages "  ${message}\n      ${meaning}\n")
  endif()
endforeach()
string(REGEX REPLACE "\n$" "" messages "${messages}")
file(READ ${README_TXT_IN} text)
string(REPLACE "\nMESSAGES\n" "\n${messages}\n" text "${text}")
string(REPLACE "@PCMTIDY_VERSION@" "${PROJECT_VERSION}" text "${text}")
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${README_TXT_OUT} "${text}")
