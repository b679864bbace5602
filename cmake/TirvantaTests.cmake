# How every folder of tests/ registers its tests: a rig (tirvanta_rig), a test (tirvanta_test) and tools that
# are missing (tirvanta_check_tools). The products that one folder makes for another's tests, and the rigs, are
# all named here before any folder is read, so that a test reaches them by name and the order of the folders
# does not matter. The build's paths go into one file, BUILD/tests/paths.json, named to every test by
# TIRVANTA_TEST_PATHS and read by tirvanta/test_paths.py.

# Debian's interpreter, for which python3-pefile is installed; every test finds the shared code by name.
set(TIRVANTA_PYTHON /usr/bin/python3)
set(TIRVANTA_TEST_PATHS ${CMAKE_BINARY_DIR}/tests/paths.json)
set(_tirvanta_test_environment "PYTHONPATH=${PROJECT_SOURCE_DIR}/pylib" "TIRVANTA_TEST_PATHS=${TIRVANTA_TEST_PATHS}")

# --- Products -----------------------------------------------------------------------------------------------
# A product: the fixture of the test that makes it, its path, and the lock of those that use it where they
# must take turns (they change it).
function(_tirvanta_product name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "FIXTURE;PATH;LOCK" "")
    set_property(GLOBAL APPEND PROPERTY tirvanta_products ${name})
    set_property(GLOBAL PROPERTY tirvanta_product_${name}_fixture ${arg_FIXTURE})
    set_property(GLOBAL PROPERTY tirvanta_product_${name}_path ${arg_PATH})
    set_property(GLOBAL PROPERTY tirvanta_product_${name}_lock "${arg_LOCK}")
endfunction()

set(_tests_dir ${CMAKE_BINARY_DIR}/tests)
# The argument strings, scripts and icon of each built setup, as the inspector reads them out (tests/image).
_tirvanta_product(setup-scripts FIXTURE setup-scripts PATH ${CMAKE_BINARY_DIR}/setup-scripts)
# The release signed through the token, with its root in keys/root.pem beside it (tests/signing).
_tirvanta_product(signed-setups FIXTURE signed-setups PATH ${_tests_dir}/signing/dist-signed)
# A copy of the tree with an app more, built in its tree/build (tests/signing).
_tirvanta_product(added-app-build FIXTURE added-app-build PATH ${_tests_dir}/signing/added-app)
# The Windows test kit's zip (tests/engine).
_tirvanta_product(windows-kit FIXTURE windows-kit PATH ${_tests_dir}/engine/windows-kit.zip)
# The publisher's copy of the tree, built by make; its tests change it, one at a time (tests/publisher).
_tirvanta_product(publisher-tree FIXTURE publisher-tree PATH ${_tests_dir}/publisher/tree LOCK publisher-tree)

function(tirvanta_product_path name out_var)
    get_property(path GLOBAL PROPERTY tirvanta_product_${name}_path)
    if(NOT path)
        message(FATAL_ERROR "no product ${name}")
    endif()
    set(${out_var} ${path} PARENT_SCOPE)
endfunction()

# --- Rigs -----------------------------------------------------------------------------------------------------
# A rig is an X display and a Wine prefix in its folder, each started by a setup fixture and ended by a cleanup
# one, named after its tests' prefix; its tests take turns (a lock named as the rig). A rig where file
# permissions count is run by root without the capabilities that pass over them (and read and search any
# folder), as an ordinary user; run by anyone but root, the caller's permissions count anyway.
execute_process(COMMAND id -u OUTPUT_VARIABLE _tirvanta_user OUTPUT_STRIP_TRAILING_WHITESPACE)
function(_tirvanta_declare_rig name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "PERMISSIONS_COUNT" "TESTS;DIR;USER;LOCALE" "")
    set_property(GLOBAL APPEND PROPERTY tirvanta_rigs ${name})
    set_property(GLOBAL PROPERTY tirvanta_rig_${name}_tests ${arg_TESTS})
    set_property(GLOBAL PROPERTY tirvanta_rig_${name}_dir ${arg_DIR})
    set_property(GLOBAL PROPERTY tirvanta_rig_${name}_user "${arg_USER}")
    set_property(GLOBAL PROPERTY tirvanta_rig_${name}_locale "${arg_LOCALE}")
    set(runner "")
    if(arg_PERMISSIONS_COUNT AND _tirvanta_user STREQUAL "0")
        set(runner setpriv --bounding-set=-dac_override,-dac_read_search --)
    endif()
    set_property(GLOBAL PROPERTY tirvanta_rig_${name}_runner "${runner}")
endfunction()

function(_tirvanta_rig_value name key out_var)
    get_property(known GLOBAL PROPERTY tirvanta_rigs)
    if(NOT name IN_LIST known)
        message(FATAL_ERROR "no rig ${name}: the rigs are ${known}")
    endif()
    get_property(value GLOBAL PROPERTY tirvanta_rig_${name}_${key})
    set(${out_var} "${value}" PARENT_SCOPE)
endfunction()

# The launcher's tests' rig (tests/wine).
_tirvanta_declare_rig(wine TESTS wine DIR ${_tests_dir}/wine/rig)
# One rig for each Windows of the engine's users' machines (tirvanta/field_machines.py), in tests/engine; Dewi's
# is the one the other engine tests share.
execute_process(COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${PROJECT_SOURCE_DIR}/pylib
                        ${TIRVANTA_PYTHON} -m tirvanta.field_machines json
    OUTPUT_VARIABLE TIRVANTA_FIELD_MACHINES COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/pylib/tirvanta/field_machines.py)
string(JSON _windows_count LENGTH "${TIRVANTA_FIELD_MACHINES}" windows)
math(EXPR _last "${_windows_count} - 1")
foreach(index RANGE ${_last})
    string(JSON _windows GET "${TIRVANTA_FIELD_MACHINES}" windows ${index})
    foreach(key rig folder user locale permissionsCount)
        string(JSON _${key} GET "${_windows}" ${key})
    endforeach()
    set(_tests ${_rig})
    if(_folder STREQUAL "rig")
        set(_tests engine)
    endif()
    set(_permissions "")
    if(_permissionsCount)
        set(_permissions PERMISSIONS_COUNT)
    endif()
    _tirvanta_declare_rig(${_rig} TESTS ${_tests} DIR ${_tests_dir}/engine/${_folder} USER ${_user}
        LOCALE ${_locale} ${_permissions})
    set_property(GLOBAL APPEND PROPERTY tirvanta_machine_rigs ${_rig})
endforeach()

# The rigs of the Windows of field_machines.py.
function(tirvanta_machine_rigs out_var)
    get_property(rigs GLOBAL PROPERTY tirvanta_machine_rigs)
    set(${out_var} ${rigs} PARENT_SCOPE)
endfunction()

function(tirvanta_rig_path name out_var)
    _tirvanta_rig_value(${name} dir dir)
    set(${out_var} ${dir} PARENT_SCOPE)
endfunction()

# The rig of a machine of field_machines.py.
function(tirvanta_machine_rig machine out_var)
    string(JSON rig ERROR_VARIABLE unknown GET "${TIRVANTA_FIELD_MACHINES}" machines ${machine})
    if(unknown)
        message(FATAL_ERROR "no machine ${machine} in tirvanta/field_machines.py")
    endif()
    set(${out_var} ${rig} PARENT_SCOPE)
endfunction()

# tirvanta_rig(NAME [LABELS ...] [PREFIX_OPTIONS ...]): the fixtures of a rig declared above, in the folder that
# owns it; PREFIX_OPTIONS go to its create-prefix after the user and locale of its Windows.
function(tirvanta_rig name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LABELS;PREFIX_OPTIONS")
    foreach(key tests dir user locale)
        _tirvanta_rig_value(${name} ${key} ${key})
    endforeach()
    set(windows_options "")
    if(user)
        set(windows_options --user ${user} --locale ${locale})
    endif()
    set(rig ${TIRVANTA_PYTHON} -m tirvanta.wine_rig)
    tirvanta_test(${tests}-display-start COMMAND ${rig} start-display ${dir} RIG ${name} OWN_FIXTURES
        LABELS ${arg_LABELS} TIMEOUT 120)
    tirvanta_test(${tests}-display-stop COMMAND ${rig} stop-display ${dir} RIG ${name} OWN_FIXTURES
        LABELS ${arg_LABELS} TIMEOUT 120)
    tirvanta_test(${tests}-prefix-create
        COMMAND ${rig} create-prefix ${dir} ${SETUP_TEST_PROGRAM_DIR} ${windows_options} ${arg_PREFIX_OPTIONS}
        RIG ${name} OWN_FIXTURES LABELS ${arg_LABELS} TIMEOUT 300)
    tirvanta_test(${tests}-prefix-stop COMMAND ${rig} stop-prefix ${dir} RIG ${name} OWN_FIXTURES
        LABELS ${arg_LABELS} TIMEOUT 120)
    set_tests_properties(${tests}-display-start PROPERTIES FIXTURES_SETUP ${tests}-display)
    set_tests_properties(${tests}-display-stop PROPERTIES FIXTURES_CLEANUP ${tests}-display)
    set_tests_properties(${tests}-prefix-create PROPERTIES FIXTURES_SETUP ${tests}-prefix)
    set_tests_properties(${tests}-prefix-stop PROPERTIES FIXTURES_CLEANUP ${tests}-prefix)
    # The prefix's programs use the display, so it comes first and goes last.
    set_tests_properties(${tests}-prefix-create ${tests}-prefix-stop PROPERTIES FIXTURES_REQUIRED ${tests}-display)
endfunction()

# --- Tests ----------------------------------------------------------------------------------------------------
# tirvanta_test(NAME {PYTHON script ...|COMMAND program ...} [LABELS ...] [TIMEOUT s] [COST c] [SERIAL] [RIG rig]
#               [NEEDS product ...] [MAKES product] [ENVIRONMENT ...] [WORKING_DIRECTORY dir])
# PYTHON runs a script with Debian's interpreter, COMMAND a program. RIG runs the test in a rig: after
# its fixtures, under its lock, by its runner (OWN_FIXTURES: one of the rig's own fixtures, which order
# themselves). NEEDS runs it after the tests that make those products (and under a product's lock); MAKES makes
# it the fixture of one.
function(tirvanta_test name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "SERIAL;OWN_FIXTURES" "TIMEOUT;COST;RIG;MAKES;WORKING_DIRECTORY"
        "COMMAND;PYTHON;LABELS;NEEDS;ENVIRONMENT")
    set(command ${arg_COMMAND})
    if(arg_PYTHON)
        set(command ${TIRVANTA_PYTHON} ${arg_PYTHON})
    endif()
    set(fixtures "")
    set(locks "")
    if(arg_RIG)
        _tirvanta_rig_value(${arg_RIG} runner runner)
        _tirvanta_rig_value(${arg_RIG} tests rig_tests)
        list(PREPEND command ${runner})
        if(NOT arg_OWN_FIXTURES)
            list(APPEND fixtures ${rig_tests}-display ${rig_tests}-prefix)
        endif()
        list(APPEND locks ${arg_RIG})
    endif()
    foreach(product IN LISTS arg_NEEDS arg_MAKES)
        get_property(lock GLOBAL PROPERTY tirvanta_product_${product}_lock)
        list(APPEND locks ${lock})
    endforeach()
    foreach(product IN LISTS arg_NEEDS)
        get_property(fixture GLOBAL PROPERTY tirvanta_product_${product}_fixture)
        if(NOT fixture)
            message(FATAL_ERROR "${name} needs ${product}, which no test makes")
        endif()
        list(APPEND fixtures ${fixture})
    endforeach()
    set(working_directory "")
    if(arg_WORKING_DIRECTORY)
        set(working_directory WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})
    endif()
    add_test(NAME ${name} COMMAND ${command} ${working_directory})
    set(environment ${_tirvanta_test_environment} ${arg_ENVIRONMENT})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}")
    # Each property that has a value, by its own name.
    set(LABELS ${arg_LABELS})
    set(TIMEOUT ${arg_TIMEOUT})
    set(COST ${arg_COST})
    set(RUN_SERIAL ${arg_SERIAL})
    set(FIXTURES_REQUIRED ${fixtures})
    set(FIXTURES_SETUP "")
    if(arg_MAKES)
        get_property(FIXTURES_SETUP GLOBAL PROPERTY tirvanta_product_${arg_MAKES}_fixture)
        if(NOT FIXTURES_SETUP)
            message(FATAL_ERROR "${name} makes ${arg_MAKES}, which is no product of cmake/TirvantaTests.cmake")
        endif()
    endif()
    set(RESOURCE_LOCK ${locks})
    foreach(property LABELS TIMEOUT COST RUN_SERIAL FIXTURES_REQUIRED FIXTURES_SETUP RESOURCE_LOCK)
        if(${property})
            set_tests_properties(${name} PROPERTIES ${property} "${${property}}")
        endif()
    endforeach()
endfunction()

# The newest of what tools/install-deps.sh fetched into .tools/ that the glob `pattern` below it finds (the
# last of a package's version folders in their natural order), empty where there is none.
function(tirvanta_fetched out_var pattern)
    file(GLOB found LIST_DIRECTORIES true ${PROJECT_SOURCE_DIR}/.tools/${pattern})
    if(found)
        list(SORT found COMPARE NATURAL)
        list(GET found -1 found)
    endif()
    set(${out_var} "${found}" PARENT_SCOPE)
endfunction()

# --- Missing tools --------------------------------------------------------------------------------------------
# tirvanta_check_tools(FOUND_VAR GROUP group TOOLS var ...): FOUND_VAR true when each variable names a file or
# folder that is there; otherwise one warning that names them and a test that fails, GROUP-tools-missing, so
# that missing tools never look like passing tests. The caller then registers none of the group's tests.
function(tirvanta_check_tools found_var)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "GROUP" "TOOLS")
    set(missing "")
    foreach(tool IN LISTS arg_TOOLS)
        if(NOT ${tool} OR NOT EXISTS "${${tool}}")
            list(APPEND missing ${tool})
        endif()
    endforeach()
    if(NOT missing)
        set(${found_var} TRUE PARENT_SCOPE)
        return()
    endif()
    list(JOIN missing ", " missing)
    message(WARNING "The ${arg_GROUP} tests' tools are missing (${missing}): run tools/install-deps.sh test, then "
                    "configure again")
    add_test(NAME ${arg_GROUP}-tools-missing COMMAND ${CMAKE_COMMAND} -E false)
    set_tests_properties(${arg_GROUP}-tools-missing PROPERTIES LABELS ${arg_GROUP})
    set(${found_var} FALSE PARENT_SCOPE)
endfunction()

# --- The paths file ------------------------------------------------------------------------------------------
function(_tirvanta_json_string value out_var)
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    set(${out_var} "\"${value}\"" PARENT_SCOPE)
endfunction()

function(_tirvanta_write_paths)
    set(entries
        source ${PROJECT_SOURCE_DIR}
        build ${CMAKE_BINARY_DIR}
        tools ${PROJECT_SOURCE_DIR}/.tools
        cmake ${CMAKE_COMMAND}
        inspector $<TARGET_FILE:inspect-setup>
        make_setup_payload $<TARGET_FILE:make-setup-payload>
        setups ${SETUP_EXECUTABLE_DIR}
        test_programs ${SETUP_TEST_PROGRAM_DIR}
        profiles ${TIRVANTA_PROFILES_DIR}
        script_body ${PROJECT_SOURCE_DIR}/script/setup.ps1
        web_origin ${TIRVANTA_WEB_ORIGIN})
    set(lines "")
    while(entries)
        list(POP_FRONT entries key value)
        _tirvanta_json_string("${value}" value)
        list(APPEND lines "  \"${key}\": ${value}")
    endwhile()
    foreach(kind product rig)
        get_property(names GLOBAL PROPERTY tirvanta_${kind}s)
        set(members "")
        foreach(name IN LISTS names)
            if(kind STREQUAL "product")
                get_property(path GLOBAL PROPERTY tirvanta_product_${name}_path)
            else()
                get_property(path GLOBAL PROPERTY tirvanta_rig_${name}_dir)
            endif()
            _tirvanta_json_string("${path}" path)
            list(APPEND members "    \"${name}\": ${path}")
        endforeach()
        list(JOIN members ",\n" members)
        list(APPEND lines "  \"${kind}s\": {\n${members}\n  }")
    endforeach()
    list(JOIN lines ",\n" lines)
    file(GENERATE OUTPUT ${TIRVANTA_TEST_PATHS} CONTENT "{\n${lines}\n}\n")
endfunction()
_tirvanta_write_paths()
