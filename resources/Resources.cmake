# What the program stores. Included from the top-level CMakeLists.txt.

# Fonts: Debian's Lato, embedded at build time.
set (VESK_FONT_DIR "/usr/share/fonts/truetype/lato" CACHE PATH "Folder of the Lato fonts")
foreach (face Regular Light Semibold Bold Thin)
    vesk_add_resource (NAME "Lato-${face}.ttf" FILE "${VESK_FONT_DIR}/Lato-${face}.ttf")
endforeach()

# Images: every file in resources/images, stored under its own file name.
file (GLOB VESK_IMAGE_FILES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/resources/images/*)
foreach (image IN LISTS VESK_IMAGE_FILES)
    get_filename_component (imageName "${image}" NAME)
    vesk_add_resource (NAME "${imageName}" FILE "${image}")
endforeach()

# The board tool, one executable per system.
if (VESK_TYCMD_LINUX)
    vesk_add_resource (NAME "tycmd-linux" FILE "${VESK_TYCMD_LINUX}")
else()
    vesk_add_resource (NAME "tycmd-linux" FILE "${VESK_TYCMD_STANDIN}" DEPENDS tycmd)
endif()

if (VESK_TYCMD_MACOS)
    vesk_add_resource (NAME "tycmd-macos" FILE "${VESK_TYCMD_MACOS}")
endif()

if (VESK_TYCMD_WINDOWS)
    vesk_add_resource (NAME "tycmd-windows" FILE "${VESK_TYCMD_WINDOWS}")
endif()

# Patch definitions: the text files in resources/patches, packed into one ZIP
# archive at build time (each folder entry ahead of what it holds, "/" paths).
file (GLOB_RECURSE VESK_PATCH_FILES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/resources/patches/*)
file (GLOB VESK_PATCH_TOP_ENTRIES LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/resources/patches
    CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/resources/patches/*)
list (SORT VESK_PATCH_TOP_ENTRIES)
set (VESK_PATCH_ARCHIVE "${CMAKE_CURRENT_BINARY_DIR}/generated/PatchDefinitions.zip")
add_custom_command (OUTPUT "${VESK_PATCH_ARCHIVE}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/generated"
    COMMAND ${CMAKE_COMMAND} -E rm -f "${VESK_PATCH_ARCHIVE}"
    COMMAND ${CMAKE_COMMAND} -E tar cf "${VESK_PATCH_ARCHIVE}" --format=zip --mtime=2021-01-01 -- ${VESK_PATCH_TOP_ENTRIES}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/resources/patches
    DEPENDS ${VESK_PATCH_FILES}
    COMMENT "Packing the patch definitions"
    VERBATIM)
add_custom_target (vesk_patch_archive DEPENDS "${VESK_PATCH_ARCHIVE}")
vesk_add_resource (NAME "PatchDefinitions.zip" FILE "${VESK_PATCH_ARCHIVE}" DEPENDS vesk_patch_archive)

# Firmware images, one per drum code and version, stored as
# "firmware-<version>-<CODE>.hex": the real ones from VESK_FIRMWARE_DIR/<version>/<CODE>.hex,
# or, without that folder, placeholders of the same sizes generated at build time.
# Klonk 3 is the klonk 5 image: it is stored once, as klonk 5.
set (VESK_FIRMWARE_CODES BD SN HH CP KL)
set (VESK_FIRMWARE_VERSIONS 3 5 6 7)
if (VESK_FIRMWARE_DIR)
    foreach (version IN LISTS VESK_FIRMWARE_VERSIONS)
        foreach (code IN LISTS VESK_FIRMWARE_CODES)
            if (code STREQUAL "KL" AND version EQUAL 3)
                continue()
            endif()
            set (image "${VESK_FIRMWARE_DIR}/${version}/${code}.hex")
            if (NOT EXISTS "${image}")
                message (FATAL_ERROR "Firmware image missing: ${image}")
            endif()
            vesk_add_resource (NAME "firmware-${version}-${code}.hex" FILE "${image}")
        endforeach()
    endforeach()
else()
    find_package (Python3 COMPONENTS Interpreter REQUIRED)
    set (VESK_PLACEHOLDER_FIRMWARE_DIR "${CMAKE_CURRENT_BINARY_DIR}/firmware")
    set (VESK_PLACEHOLDER_FIRMWARE_SCRIPT "${CMAKE_CURRENT_SOURCE_DIR}/tools/firmware/make_placeholder_firmware.py")
    set (VESK_PLACEHOLDER_FIRMWARE "")
    foreach (version IN LISTS VESK_FIRMWARE_VERSIONS)
        foreach (code IN LISTS VESK_FIRMWARE_CODES)
            if (NOT (code STREQUAL "KL" AND version EQUAL 3))
                list (APPEND VESK_PLACEHOLDER_FIRMWARE "${VESK_PLACEHOLDER_FIRMWARE_DIR}/firmware-${version}-${code}.hex")
            endif()
        endforeach()
    endforeach()
    add_custom_command (OUTPUT ${VESK_PLACEHOLDER_FIRMWARE}
        COMMAND Python3::Interpreter "${VESK_PLACEHOLDER_FIRMWARE_SCRIPT}" "${VESK_PLACEHOLDER_FIRMWARE_DIR}"
        DEPENDS "${VESK_PLACEHOLDER_FIRMWARE_SCRIPT}"
        COMMENT "Generating placeholder firmware images"
        VERBATIM)
    add_custom_target (vesk_placeholder_firmware DEPENDS ${VESK_PLACEHOLDER_FIRMWARE})
    foreach (image IN LISTS VESK_PLACEHOLDER_FIRMWARE)
        get_filename_component (imageName "${image}" NAME)
        vesk_add_resource (NAME "${imageName}" FILE "${image}" DEPENDS vesk_placeholder_firmware)
    endforeach()
endif()
