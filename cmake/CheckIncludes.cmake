# Refuses an include that reaches out of a room of devhost/ into one it may not use.
#   cmake -DROOM=NAME "-DMAY_INCLUDE=ROOM ROOM ..." "-DFILES=PATH PATH ..." -DSOURCE_DIR=DIR
#         -DSTAMP=FILE -P CheckIncludes.cmake
# FILES are relative to SOURCE_DIR. Includes are written from the source root
# ("devhost/media/stills/image_reader.h"): the room of such a header is the folder after
# devhost/, or `base` for the files directly in devhost/. A room may always include itself.
# Every refused include is listed, then the build stops; otherwise STAMP is touched.
cmake_minimum_required(VERSION 3.20)

separate_arguments(FILES)
separate_arguments(MAY_INCLUDE)
set(allowed ${MAY_INCLUDE})
list(APPEND allowed ${ROOM})
if(MAY_INCLUDE)
    list(JOIN MAY_INCLUDE ", " allowed_text)
    set(allowed_text "may include only ${allowed_text}")
else()
    set(allowed_text "may include no other room")
endif()

set(refused "")
foreach(file IN LISTS FILES)
    file(STRINGS "${SOURCE_DIR}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"devhost/")
    foreach(line IN LISTS includes)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
        if(header MATCHES "^devhost/([^/]+)/")
            set(room ${CMAKE_MATCH_1})
        else()
            set(room base)
        endif()
        if(NOT room IN_LIST allowed)
            string(APPEND refused "\n  ${file} includes ${header}: ${ROOM} ${allowed_text}")
        endif()
    endforeach()
endforeach()

if(refused)
    message(FATAL_ERROR "devhost's rooms point one way; these includes go against it:${refused}")
endif()
file(TOUCH "${STAMP}")
