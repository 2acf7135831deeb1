# zq_embed_resource (<target> <file> <namespace>) compiles <file> into <target> as
#   namespace <namespace> { extern const unsigned char png[]; extern const int pngSize; }
# declared in the generated header <namespace>.h. JUCE's juceaide does this for its own
# binary-data targets, but cannot run here, so plain CMake writes the array.
function (zq_embed_resource target file name)
    set (outDir "${CMAKE_CURRENT_BINARY_DIR}/embedded")
    set (source "${outDir}/${name}.cpp")

    add_custom_command (
        OUTPUT "${source}" "${outDir}/${name}.h"
        COMMAND "${CMAKE_COMMAND}" -DINPUT=${file} -DOUTPUT_DIR=${outDir} -DNAME=${name}
                -P "${CMAKE_SOURCE_DIR}/cmake/EmbedResourceWrite.cmake"
        DEPENDS "${file}" "${CMAKE_SOURCE_DIR}/cmake/EmbedResourceWrite.cmake"
        COMMENT "Embedding ${file}")

    target_sources (${target} PRIVATE "${source}")
    target_include_directories (${target} PRIVATE "${outDir}")
endfunction()
