# SPDX-License-Identifier: MIT
# The layer table of docs/ARCHITECTURE.md, as the build keeps it.
#
# quillet_public_headers(target PREFIX prefix) puts the headers of the calling folder (not those
# of its subfolders) on the target's public include path as <prefix>/<name>.h, and nothing else:
# links to them under build/include/<target>/. A target that links another can then include
# that target's headers and no folder's beside them, so the table's reach is also what the
# compiler finds.
function(quillet_public_headers target)
    cmake_parse_arguments(H "" "PREFIX" "" ${ARGN})
    set(root ${CMAKE_BINARY_DIR}/include/${target})
    file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    # Links of headers that are gone go with the rest.
    file(REMOVE_RECURSE ${root})
    file(MAKE_DIRECTORY ${root}/${H_PREFIX})
    foreach(header ${headers})
        get_filename_component(name ${header} NAME)
        file(CREATE_LINK ${header} ${root}/${H_PREFIX}/${name} SYMBOLIC)
    endforeach()
    target_include_directories(${target} PUBLIC ${root})
endfunction()

# Every target of the product's folders with its folder, sources, direct links and whole include
# path, in build/quillet-layers.txt, for the test that checks them against the table
# (tests/layers/). Written once every folder has been read.
function(quillet_write_layer_manifest)
    set(content "")
    set(dirs ${CMAKE_SOURCE_DIR})
    while(dirs)
        list(POP_FRONT dirs dir)
        get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
        list(APPEND dirs ${subdirs})
        file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${dir})
        if(NOT relative MATCHES "^(src|resources|tools)(/|$)")
            continue()
        endif()
        get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target ${targets})
            get_target_property(type ${target} TYPE)
            if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
                continue()
            endif()
            string(APPEND content "target ${target}\nfolder ${relative}\n")
            get_target_property(sources ${target} SOURCES)
            foreach(source ${sources})
                cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir})
                string(APPEND content "source ${source}\n")
            endforeach()
            get_target_property(links ${target} LINK_LIBRARIES)
            foreach(link ${links})
                if(TARGET ${link})
                    string(APPEND content "link ${link}\n")
                endif()
            endforeach()
            string(APPEND content
                "$<$<BOOL:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>>:include $<JOIN:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,\ninclude >\n>")
        endforeach()
    endwhile()
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/quillet-layers.txt CONTENT "${content}")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL quillet_write_layer_manifest)
