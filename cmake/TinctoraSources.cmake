# What the plug-in is made of, named once for every build that compiles it (the
# library, the fuzzer) and for the shader check.
#   TINCTORA_CORE_SOURCES     host/, gl/, effect/ and color/ sources, without the platform layer
#   TINCTORA_SHADER_FILES     the GLSL programs, in shaders/
#   tinctora_embed_shaders(VAR)  adds the step that embeds them; VAR names the generated
#                                source. The programs as compiled land in
#                                <build>/generated/shaders/ for the shader check.
get_filename_component(TINCTORA_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

file(GLOB TINCTORA_CORE_SOURCES CONFIGURE_DEPENDS
     ${TINCTORA_SOURCE_ROOT}/host/*.cpp
     ${TINCTORA_SOURCE_ROOT}/gl/*.cpp
     ${TINCTORA_SOURCE_ROOT}/effect/*.cpp
     ${TINCTORA_SOURCE_ROOT}/color/*.cpp)
list(FILTER TINCTORA_CORE_SOURCES EXCLUDE REGEX "/gl/platform_[a-z_]+\\.cpp$")
set(TINCTORA_PLATFORM_SOURCE_LINUX ${TINCTORA_SOURCE_ROOT}/gl/platform_linux.cpp)
set(TINCTORA_PLATFORM_SOURCE_WINDOWS ${TINCTORA_SOURCE_ROOT}/gl/platform_windows.cpp)

set(TINCTORA_SHADER_FILES
    ${TINCTORA_SOURCE_ROOT}/shaders/fullscreen.vert
    ${TINCTORA_SOURCE_ROOT}/shaders/lut_bake.frag
    ${TINCTORA_SOURCE_ROOT}/shaders/per_pixel.frag)
set(TINCTORA_SHADER_LAYOUT ${TINCTORA_SOURCE_ROOT}/color/uniform_layout.def)
set(TINCTORA_SHADER_CONSTANTS ${TINCTORA_SOURCE_ROOT}/color/shared_constants.def)
set(TINCTORA_SHADER_PRELUDE ${TINCTORA_SOURCE_ROOT}/shaders/prelude.glsl)
set(TINCTORA_PIXEL_VARIANTS ${TINCTORA_SOURCE_ROOT}/effect/pixel_variants.def)

function(tinctora_embed_shaders out_var)
  set(cpp ${CMAKE_BINARY_DIR}/generated/shader_sources.cpp)
  set(assembled ${CMAKE_BINARY_DIR}/generated/shaders)
  file(MAKE_DIRECTORY ${assembled})
  add_custom_command(
    OUTPUT ${cpp}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${cpp} -DSOURCES="${TINCTORA_SHADER_FILES}"
            -DLAYOUT=${TINCTORA_SHADER_LAYOUT} -DCONSTANTS=${TINCTORA_SHADER_CONSTANTS} -DPRELUDE=${TINCTORA_SHADER_PRELUDE}
            -DVARIANTS=${TINCTORA_PIXEL_VARIANTS}
            -DASSEMBLED_DIR=${assembled}
            -P ${TINCTORA_SOURCE_ROOT}/cmake/EmbedShaders.cmake
    DEPENDS ${TINCTORA_SHADER_FILES} ${TINCTORA_SHADER_LAYOUT} ${TINCTORA_SHADER_CONSTANTS} ${TINCTORA_SHADER_PRELUDE} ${TINCTORA_PIXEL_VARIANTS}
            ${TINCTORA_SOURCE_ROOT}/cmake/EmbedShaders.cmake
    COMMENT "Embedding GLSL sources")
  set(${out_var} ${cpp} PARENT_SCOPE)
endfunction()
