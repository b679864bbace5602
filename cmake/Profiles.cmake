# Every folder under profiles/ with a profile.txt is one deliverable, named
# after the folder: profiles/<slug>/ gives <slug>Setup.exe.
get_filename_component(TIRVANTA_PROFILES_DIR "${CMAKE_CURRENT_LIST_DIR}/../profiles" ABSOLUTE)

function(tirvanta_profiles out_var)
    file(GLOB profile_files CONFIGURE_DEPENDS "${TIRVANTA_PROFILES_DIR}/*/profile.txt")
    set(slugs "")
    foreach(profile_file IN LISTS profile_files)
        get_filename_component(profile_dir "${profile_file}" DIRECTORY)
        get_filename_component(slug "${profile_dir}" NAME)
        list(APPEND slugs "${slug}")
    endforeach()
    if(NOT slugs)
        message(FATAL_ERROR "No profiles found in ${TIRVANTA_PROFILES_DIR}")
    endif()
    list(SORT slugs)
    set(${out_var} "${slugs}" PARENT_SCOPE)
endfunction()
