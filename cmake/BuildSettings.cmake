# The build's settings, judged once at configure time, before any profile: a refusal is one line naming the
# setting, its value and the rule, and nothing is built. The web origin's rule is make-setup-payload's
# (payload/profile.cpp, CheckWebOrigin), fault for fault and word for word; tests/payload/origin_rule_test.py
# holds the two to the same cases. Run as a script, it prints the refusal of $ENV{TIRVANTA_WEB_ORIGIN}, if any:
#   TIRVANTA_WEB_ORIGIN=https://x/ cmake -P cmake/BuildSettings.cmake

set(TIRVANTA_WEB_ORIGIN_RULE
    "a web origin is https:// and a host, with no path, no trailing '/', no blank and no quote")

# Why `value` is no web origin, or "" when it is one, in out_var; the checks in CheckWebOrigin's order.
function(tirvanta_web_origin_fault value out_var)
    string(LENGTH "${value}" length)
    string(FIND "${value}" "\n" line_feed)
    string(FIND "${value}" "\r" carriage_return)
    set(fault "")
    if(length EQUAL 0)
        set(fault "is empty")
    elseif(line_feed GREATER -1 OR carriage_return GREATER -1)
        set(fault "holds a line break")
    elseif(NOT value MATCHES "^[ -~]+$")
        set(fault "holds a control character or a character outside printable ASCII")
    elseif(NOT value MATCHES "^https://")
        set(fault "does not start with https://")
    elseif(value MATCHES "[ \"'`]")
        set(fault "holds a blank or a quote")
    else()
        string(SUBSTRING "${value}" 8 -1 host_and_rest)
        if(host_and_rest STREQUAL "" OR host_and_rest MATCHES "^/")
            set(fault "has no host after https://")
        elseif(host_and_rest MATCHES "/$")
            set(fault "ends with '/'")
        elseif(host_and_rest MATCHES "[/?#]")
            set(fault "holds a path, a query or a fragment after its host")
        endif()
    endif()
    set(${out_var} "${fault}" PARENT_SCOPE)
endfunction()

# The line that refuses the web origin `value`, or "" in out_var.
function(tirvanta_web_origin_refusal value out_var)
    tirvanta_web_origin_fault("${value}" fault)
    if(fault STREQUAL "")
        set(${out_var} "" PARENT_SCOPE)
    else()
        set(${out_var} "TIRVANTA_WEB_ORIGIN '${value}': ${fault}; ${TIRVANTA_WEB_ORIGIN_RULE}" PARENT_SCOPE)
    endif()
endfunction()

# The line that refuses the first setting at fault, or "" in out_var. A refusal's message starts with a blank,
# which CMake prints as it is, so that the line stays one line.
function(tirvanta_build_settings_refusal out_var)
    tirvanta_web_origin_refusal("${TIRVANTA_WEB_ORIGIN}" refusal)
    foreach(setting IN ITEMS BUILD_TESTING TIRVANTA_KIT_PROGRAMS)
        string(TOUPPER "${${setting}}" value)
        if(refusal STREQUAL "" AND DEFINED ${setting} AND NOT value MATCHES "^(ON|OFF|TRUE|FALSE|YES|NO|1|0)$")
            set(refusal "${setting} '${${setting}}': is no boolean: ON or OFF")
        endif()
    endforeach()
    set(${out_var} "${refusal}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    tirvanta_web_origin_refusal("$ENV{TIRVANTA_WEB_ORIGIN}" refusal)
    if(NOT refusal STREQUAL "")
        message(NOTICE "${refusal}")
    endif()
endif()
