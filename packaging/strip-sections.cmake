# SPDX-License-Identifier: MIT
# Run by CPack between installing into its staging directory and packing: takes the .comment
# and .note sections out of the programs, as Debian's own packaging does (CPack's stripping
# takes out the symbols only).
file(GLOB_RECURSE programs LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/*")
if(NOT programs)
    message(FATAL_ERROR "strip-sections: no programs under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
foreach(program ${programs})
    execute_process(COMMAND ${CPACK_QUILLET_STRIP} --remove-section=.comment
                            --remove-section=.note ${program}
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "strip-sections: ${program}: ${result}")
    endif()
endforeach()
