# The JNI libraries' build: a table of native methods is the one list from which the
# module-definition file, the list of exports the DLL must have and the Java declarations
# of the native classes are generated (cmake/jni-natives/natives_from_table.py); javac -h
# turns the declarations into the C prototypes that the sources include, so a native whose
# name or parameters disagree with the table fails to compile, a wrong argument size (@N)
# fails the link, and a DLL whose exports or imports differ from what is expected fails
# the build (cmake/jni-natives/check_dll.py).
set(AGENT_JNI_NATIVES_DIR ${CMAKE_CURRENT_LIST_DIR}/jni-natives)

# agent_jni_natives(<library> TABLE <file>)
# Generates <library>.def, exports.txt, the Java sources and their javac -h headers in
# ${CMAKE_CURRENT_BINARY_DIR}/generated, behind the target <library>_generated.
function(agent_jni_natives library)
  cmake_parse_arguments(ARG "" "TABLE" "" ${ARGN})
  find_program(AGENT_PYTHON python3 REQUIRED)
  find_program(AGENT_JAVAC javac REQUIRED)
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/generated)
  set(generator ${AGENT_JNI_NATIVES_DIR}/natives_from_table.py)
  add_custom_command(
    OUTPUT ${gen}/${library}.def ${gen}/exports.txt ${gen}/java-sources.txt
    COMMAND ${AGENT_PYTHON} ${generator} --table ${ARG_TABLE} --arch ${AGENT_ARCH}
            --library ${library} --out ${gen}
    DEPENDS ${ARG_TABLE} ${generator}
    COMMENT "Generating the exports and Java declarations of ${library}"
    VERBATIM)
  add_custom_command(
    OUTPUT ${gen}/jni-headers.stamp
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${gen}/jni-headers ${gen}/classes
    COMMAND ${AGENT_JAVAC} -h ${gen}/jni-headers -d ${gen}/classes @${gen}/java-sources.txt
    COMMAND ${CMAKE_COMMAND} -E touch ${gen}/jni-headers.stamp
    DEPENDS ${gen}/java-sources.txt
    COMMENT "Deriving the JNI prototypes of ${library} with javac -h"
    VERBATIM)
  add_custom_target(${library}_generated DEPENDS ${gen}/jni-headers.stamp ${gen}/${library}.def)
endfunction()

# agent_jni_natives_sources(<library> <object library>)
# Compiles the object library's sources (all of them: call this after adding the last)
# against the generated prototypes, with JNIEXPORT emptied (jni_exports.h).
function(agent_jni_natives_sources library target)
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/generated)
  add_dependencies(${target} ${library}_generated)
  target_include_directories(${target} PUBLIC ${gen}/jni-headers)
  target_link_libraries(${target} PUBLIC agent::jni)
  target_compile_options(${target} PUBLIC -include ${AGENT_JNI_NATIVES_DIR}/jni_exports.h)
  get_target_property(sources ${target} SOURCES)
  set_source_files_properties(${sources} TARGET_DIRECTORY ${target}
    PROPERTIES OBJECT_DEPENDS ${gen}/jni-headers.stamp)
endfunction()

# agent_jni_library(<library> ALLOWED_IMPORTS dll...)
# Links the DLL with the generated module-definition file and the entry that frees the C++
# runtime's memory at its unload, and checks after every link that it exports exactly the
# table's names and imports only the listed DLLs.
function(agent_jni_library library)
  cmake_parse_arguments(ARG "" "" "ALLOWED_IMPORTS" ${ARGN})
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/generated)
  target_sources(${library} PRIVATE ${gen}/${library}.def)
  set_target_properties(${library} PROPERTIES PREFIX "" LINK_DEPENDS ${gen}/${library}.def)
  target_link_options(${library} PRIVATE -static-libgcc -static-libstdc++)
  # A class loader that is collected unloads the library while the Java VM goes on.
  agent_dll_unload(${library} KEEPS_NOTHING)
  add_custom_command(TARGET ${library} POST_BUILD
    COMMAND ${AGENT_PYTHON} ${AGENT_JNI_NATIVES_DIR}/check_dll.py
            --objdump ${CMAKE_OBJDUMP} --dll $<TARGET_FILE:${library}>
            --exports ${gen}/exports.txt --allowed-imports ${ARG_ALLOWED_IMPORTS}
    VERBATIM)
endfunction()
