# Builds the setups again from scratch in BINARY_DIR and compares each
# executable that FIRST_BUILD lists (its setups.json) with its own, byte for byte.
file(READ ${FIRST_BUILD}/setups.json listed)
string(JSON count LENGTH "${listed}")
if(count EQUAL 0)
    message(FATAL_ERROR "No setups to compare")
endif()
math(EXPR last "${count} - 1")
set(SLUGS "")
foreach(index RANGE ${last})
    string(JSON slug GET "${listed}" ${index} slug)
    list(APPEND SLUGS ${slug})
endforeach()
file(REMOVE_RECURSE ${BINARY_DIR})
execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR}
            -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_BUILD_TYPE=Release
            -DMAKE_SETUP_PAYLOAD=${MAKE_SETUP_PAYLOAD} -DTIRVANTA_WEB_ORIGIN=${WEB_ORIGIN}
            -DTIRVANTA_TEST_PROGRAMS=OFF
    COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} COMMAND_ERROR_IS_FATAL ANY)
foreach(slug IN LISTS SLUGS)
    file(SHA256 ${FIRST_BUILD}/${slug}Setup.exe first)
    file(SHA256 ${BINARY_DIR}/${slug}Setup.exe second)
    if(NOT first STREQUAL second)
        message(FATAL_ERROR "${slug}Setup.exe differs between two builds: ${first} vs ${second}")
    endif()
    message(STATUS "${slug}Setup.exe: ${first} in both builds")
endforeach()
file(REMOVE_RECURSE ${BINARY_DIR})
