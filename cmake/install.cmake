# What `cmake --install` puts where, and the packages CPack makes of it.
include(GNUInstallDirs)

if(WIN32)
  # The Windows zip: the program and its documents side by side, as text
  # files Notepad shows (CRLF line ends).
  set(PCMTIDY_TEXTS LICENSE:LICENSE.txt)
  set(PCMTIDY_ZIP_FILES "")
  foreach(pair IN LISTS PCMTIDY_TEXTS)
    string(REPLACE ":" ";" pair "${pair}")
    list(GET pair 0 source)
    list(GET pair 1 target)
    file(READ ${PROJECT_SOURCE_DIR}/${source} text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${PCMTIDY_GENERATED}/${target} "${text}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${source})
    list(APPEND PCMTIDY_ZIP_FILES ${PCMTIDY_GENERATED}/${target})
  endforeach()
  set(README_MD ${PROJECT_SOURCE_DIR}/README.md)
  set(README_TXT_IN ${PROJECT_SOURCE_DIR}/packaging/README.txt)
  set(README_TXT_OUT ${PCMTIDY_GENERATED}/README.txt)
  include(${PROJECT_SOURCE_DIR}/cmake/readme_txt.cmake)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${README_MD} ${README_TXT_IN})
  list(APPEND PCMTIDY_ZIP_FILES ${README_TXT_OUT})
  install(TARGETS pcmtidy pcmtidy-all RUNTIME DESTINATION .)
  install(FILES ${PCMTIDY_ZIP_FILES} DESTINATION .)
else()
  # As Debian lays a package out: the manual pages and the changelogs
  # compressed (the Markdown one, and one in Debian's own format beside it),
  # and the licence in a machine-readable copyright file. The manual pages
  # say the project's version.
  foreach(page IN ITEMS pcmtidy.1 pcmtidy-all.1 pcmtidy-hosts.1)
    file(READ ${PROJECT_SOURCE_DIR}/doc/${page} text)
    string(REGEX REPLACE "\"pcmtidy [0-9.]+\"" "\"pcmtidy ${PROJECT_VERSION}\"" text "${text}")
    file(WRITE ${PCMTIDY_GENERATED}/${page} "${text}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/doc/${page})
  endforeach()
  # Debian's changelog: the version and the date at configure time
  # (SOURCE_DATE_EPOCH, when set, fixes the date).
  string(TIMESTAMP PCMTIDY_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  file(WRITE ${PCMTIDY_GENERATED}/changelog.Debian
"pcmtidy (${PROJECT_VERSION}) unstable; urgency=medium

  * Release ${PROJECT_VERSION}; what changed for users is in changelog.gz
    beside this file.

 -- the pcmtidy authors <pcmtidy@authors.invalid>  ${PCMTIDY_CHANGELOG_DATE}
")
  set(PCMTIDY_COMPRESSED "")
  foreach(pair IN ITEMS ${PCMTIDY_GENERATED}/pcmtidy.1:pcmtidy.1.gz
                        ${PCMTIDY_GENERATED}/pcmtidy-all.1:pcmtidy-all.1.gz
                        ${PCMTIDY_GENERATED}/pcmtidy-hosts.1:pcmtidy-hosts.1.gz
                        ${PROJECT_SOURCE_DIR}/CHANGELOG.md:changelog.gz
                        ${PCMTIDY_GENERATED}/changelog.Debian:changelog.Debian.gz)
    string(REPLACE ":" ";" pair "${pair}")
    list(GET pair 0 source)
    list(GET pair 1 target)
    add_custom_command(OUTPUT ${PCMTIDY_GENERATED}/${target}
        COMMAND ${CMAKE_COMMAND} -DIN=${source}
                -DOUT=${PCMTIDY_GENERATED}/${target} -P ${PROJECT_SOURCE_DIR}/cmake/gzip.cmake
        DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/gzip.cmake
        VERBATIM)
    list(APPEND PCMTIDY_COMPRESSED ${PCMTIDY_GENERATED}/${target})
  endforeach()
  add_custom_target(compressed_docs ALL DEPENDS ${PCMTIDY_COMPRESSED})

  file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
  string(REGEX REPLACE "^.*\n(Permission)" "\\1" licence "${licence}")
  string(STRIP "${licence}" licence)
  string(REGEX REPLACE "\n\n" "\n.\n" licence "${licence}")
  string(REPLACE "\n" "\n " licence "${licence}")
  file(WRITE ${PCMTIDY_GENERATED}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: pcmtidy
Upstream-Contact: the pcmtidy authors <pcmtidy@authors.invalid>

Files: *
Copyright: 2026 the pcmtidy authors
License: Expat
 ${licence}
")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)

  install(TARGETS pcmtidy pcmtidy-all RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The several-host way, for Linux hosts that share a disk.
  install(PROGRAMS scripts/pcmtidy-hosts DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PCMTIDY_GENERATED}/pcmtidy.1.gz ${PCMTIDY_GENERATED}/pcmtidy-all.1.gz
                ${PCMTIDY_GENERATED}/pcmtidy-hosts.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md ${PCMTIDY_GENERATED}/copyright ${PCMTIDY_GENERATED}/changelog.gz
                ${PCMTIDY_GENERATED}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME pcmtidy)
set(CPACK_PACKAGE_VENDOR "the pcmtidy authors")
# The reserved .invalid domain: an address of the right form that reaches
# no one, as in Debian's changelog above.
set(CPACK_PACKAGE_CONTACT "the pcmtidy authors <pcmtidy@authors.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "pcmtidy cleans one 16-bit stereo WAV recording at a time: it cuts the
digital silence at both ends (and a click before a long gap at the start)
and raises a quiet recording so that its loudest sample lands on 30146. The
input is never changed. pcmtidy-all cleans a folder, a tree or a set of
files with it, several at once, and can resume a stopped run;
pcmtidy-hosts spreads an archive on a shared disk over several hosts.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_THREADS 0)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME pcmtidy-${PROJECT_VERSION}-win64)
  # Everything in one folder of the zip's own name, so that unpacking it
  # never scatters files.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_PACKAGE_FILE_NAME pcmtidy-${PROJECT_VERSION}-Linux-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_DEBIAN_PACKAGE_NAME pcmtidy)
  set(CPACK_DEBIAN_PACKAGE_SECTION sound)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # Statically linked, as in the tarball: it needs nothing else. Linked
  # against Debian's shared C and C++ libraries instead, every run pays for
  # loading them, which a short recording feels: 16 MiB took 1.19 of `cat`
  # instead of 0.99 (loud 1.06 instead of 0.85), 1,000 short recordings
  # through pcmtidy-all 0.12 of a `cp` loop instead of 0.09, 256 MiB
  # streamed 0.69 instead of 0.65; only libstdc++ and libgcc static, 16 MiB
  # still 1.07 instead of 1.01.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "")
  # pcmtidy-hosts hands the work out with GNU parallel over ssh.
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "parallel, openssh-client")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
endif()
include(CPack)
