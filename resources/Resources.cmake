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
