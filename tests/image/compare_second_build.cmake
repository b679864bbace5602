# Builds the setups again from scratch in BINARY_DIR and compares each
# executable with the one in FIRST_BUILD, byte for byte.
if(NOT SLUGS)
    message(FATAL_ERROR "No setups to compare")
endif()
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
