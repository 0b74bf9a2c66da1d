# What the packages say about the project, in one place for the Debian
# package (TramontelPackaging.cmake), the Windows zip and installer
# (TramontelWindowsPackaging.cmake), the manual page and the AppStream file:
#
#   TRAMONTEL_PACKAGE_MAINTAINER  "Name <address>", the Debian Maintainer field
#                                 and the name in the changelog's entries
#   TRAMONTEL_HOMEPAGE            the project's web address
#   TRAMONTEL_RELEASE_DATE        the date of this version's changelog entry,
#                                 as YYYY-MM-DD
#
# The changelog (Debian's format) is the record of the releases: its first
# entry must be this version, which the configure step checks.
set(TRAMONTEL_PACKAGE_MAINTAINER "Tramontel developers <developers@tramontel.org>"
  CACHE STRING "The Maintainer field of the Debian package")
# Build trees configured before this address was set hold the old
# placeholder as their cached value.
if(TRAMONTEL_PACKAGE_MAINTAINER STREQUAL "Tramontel developers <tramontel@example.org>")
  unset(TRAMONTEL_PACKAGE_MAINTAINER CACHE)
  set(TRAMONTEL_PACKAGE_MAINTAINER "Tramontel developers <developers@tramontel.org>"
    CACHE STRING "The Maintainer field of the Debian package")
endif()
set(TRAMONTEL_HOMEPAGE "https://tramontel.org/" CACHE STRING "The project's web address")
set(TRAMONTEL_CHANGELOG ${PROJECT_SOURCE_DIR}/changelog)

file(STRINGS ${TRAMONTEL_CHANGELOG} tramontel_changelog_head LIMIT_COUNT 1)
if(NOT tramontel_changelog_head MATCHES "^tramontel \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "The first entry of ${TRAMONTEL_CHANGELOG} is not version "
    "${PROJECT_VERSION}: ${tramontel_changelog_head}")
endif()
file(STRINGS ${TRAMONTEL_CHANGELOG} tramontel_changelog_trailer
  REGEX "^ -- .+  [A-Z][a-z][a-z], [0-9][0-9] [A-Z][a-z][a-z] [0-9][0-9][0-9][0-9] " LIMIT_COUNT 1)
if(NOT tramontel_changelog_trailer MATCHES
   "  [A-Z][a-z][a-z], ([0-9][0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "No dated entry in ${TRAMONTEL_CHANGELOG}")
endif()
set(tramontel_day ${CMAKE_MATCH_1})
set(tramontel_year ${CMAKE_MATCH_3})
set(tramontel_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND tramontel_months ${CMAKE_MATCH_2} tramontel_month)
math(EXPR tramontel_month "${tramontel_month} + 1" OUTPUT_FORMAT DECIMAL)
if(tramontel_month LESS 10)
  set(tramontel_month 0${tramontel_month})
endif()
set(TRAMONTEL_RELEASE_DATE ${tramontel_year}-${tramontel_month}-${tramontel_day})
