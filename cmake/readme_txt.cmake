# Makes the Windows zip's README.txt from packaging/README.txt, putting the
# messages tables of README.md (pcmtidy's, then pcmtidy-all's) in place of
# its MESSAGES and BATCH_MESSAGES lines, so that the documents share their
# tables, and the release in place of @PCMTIDY_VERSION@. Each meaning is
# wrapped to 79 columns. Called by install.cmake with README_MD,
# README_TXT_IN and README_TXT_OUT set; the text gets CRLF line ends.

# `text` wrapped at spaces into lines of at most 79 columns, each beginning
# with `indent`, into `out`. A semicolon stands as SEMICOLON throughout.
function(wrapped text indent out)
  string(REGEX MATCHALL "[^ ]+" words "${text}")
  set(result "")
  set(line "")
  foreach(word IN LISTS words)
    string(LENGTH "${indent}${line} ${word}" length)
    if(line STREQUAL "")
      set(line "${word}")
    elseif(length GREATER 79)
      string(APPEND result "${indent}${line}\n")
      set(line "${word}")
    else()
      string(APPEND line " ${word}")
    endif()
  endforeach()
  string(APPEND result "${indent}${line}")
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# The rows of the table of README.md whose header is `header`, as text.
function(messages_of markdown header out)
  string(FIND "${markdown}" "\n| ${header} | meaning |\n| --- | --- |\n" start)
  if(start LESS 0)
    message(FATAL_ERROR "no table '${header}' in ${README_MD}")
  endif()
  string(SUBSTRING "${markdown}" ${start} -1 rest)
  string(REGEX MATCH "\n\\| [^\n]+\n\\| --- \\| --- \\|\n([^\n]+\n)+" table "${rest}")
  string(REPLACE ";" "SEMICOLON" table "${table}")
  string(REPLACE "\n" ";" rows "${table}")
  set(messages "")
  foreach(row IN LISTS rows)
    if(row MATCHES "^\\| `([^`]+)` \\| (.+) \\|$")
      set(message "${CMAKE_MATCH_1}")
      set(meaning "${CMAKE_MATCH_2}")
      # Markdown links read as their text, code as itself.
      string(REGEX REPLACE "\\[([^]]+)\\]\\([^)]+\\)" "\"\\1\"" meaning "${meaning}")
      string(REPLACE "`" "" meaning "${meaning}")
      wrapped("${meaning}" "      " meaning)
      string(APPEND messages "  ${message}\n${meaning}\n")
    endif()
  endforeach()
  string(REGEX REPLACE "\n$" "" messages "${messages}")
  string(REPLACE "SEMICOLON" ";" messages "${messages}")
  set(${out} "${messages}" PARENT_SCOPE)
endfunction()

file(READ ${README_MD} markdown)
messages_of("${markdown}" "message" messages)
messages_of("${markdown}" "pcmtidy-all's message" batch_messages)
file(READ ${README_TXT_IN} text)
string(REPLACE "\nMESSAGES\n" "\n${messages}\n" text "${text}")
string(REPLACE "\nBATCH_MESSAGES\n" "\n${batch_messages}\n" text "${text}")
string(REPLACE "@PCMTIDY_VERSION@" "${PROJECT_VERSION}" text "${text}")
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${README_TXT_OUT} "${text}")
