# SPDX-License-Identifier: MIT
# The program's sources, everything but main(), for the build and for the
# fuzz build (fuzz/CMakeLists.txt): one list. Sets NOCTIVO_CORE_SOURCES and
# NOCTIVO_WAYLAND_GENERATED (the folder of the generated protocol headers),
# and the imported targets PkgConfig::XCB and PkgConfig::WAYLAND.
set(noctivo_src ${CMAKE_CURRENT_LIST_DIR})

find_package(PkgConfig REQUIRED)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-shape xcb-xfixes xcb-composite)
pkg_check_modules(WAYLAND REQUIRED IMPORTED_TARGET wayland-client)
pkg_get_variable(WAYLAND_SCANNER wayland-scanner wayland_scanner)
pkg_get_variable(WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)
if(NOT WAYLAND_SCANNER OR NOT WAYLAND_PROTOCOLS_DIR)
  message(FATAL_ERROR "wayland-scanner (libwayland-bin) and wayland-protocols are needed")
endif()

# Client code for the protocols the overlay speaks beyond the core one. The
# layer-shell description is ours (no Debian package ships it); xdg-shell
# only provides the popup type that one of its requests names. The viewporter
# stretches one pixel over the screen; single-pixel-buffer makes that pixel
# without shared memory where the compositor offers it.
set(wayland_protocol_sources)
foreach(xml IN ITEMS
    ${noctivo_src}/platform/wayland/protocols/wlr-layer-shell-unstable-v1.xml
    ${WAYLAND_PROTOCOLS_DIR}/stable/viewporter/viewporter.xml
    ${WAYLAND_PROTOCOLS_DIR}/staging/single-pixel-buffer/single-pixel-buffer-v1.xml
    ${WAYLAND_PROTOCOLS_DIR}/stable/xdg-shell/xdg-shell.xml)
  get_filename_component(base ${xml} NAME_WE)
  set(header ${CMAKE_CURRENT_BINARY_DIR}/wayland/${base}-client-protocol.h)
  set(code ${CMAKE_CURRENT_BINARY_DIR}/wayland/${base}-protocol.c)
  add_custom_command(OUTPUT ${header} ${code}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/wayland
    COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${header}
    COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${code}
    DEPENDS ${xml} VERBATIM)
  list(APPEND wayland_protocol_sources ${header} ${code})
endforeach()

set(NOCTIVO_WAYLAND_GENERATED ${CMAKE_CURRENT_BINARY_DIR}/wayland)

set(NOCTIVO_CORE_SOURCES
  ${noctivo_src}/application.cpp ${noctivo_src}/application.h
  ${noctivo_src}/errors.cpp ${noctivo_src}/errors.h
  ${noctivo_src}/exit_status.h
  ${noctivo_src}/cycle_state.h
  ${noctivo_src}/colors.cpp ${noctivo_src}/colors.h
  ${noctivo_src}/settings_file.cpp ${noctivo_src}/settings_file.h
  ${noctivo_src}/settings_path.cpp ${noctivo_src}/settings_path.h
  ${noctivo_src}/settings_text.cpp ${noctivo_src}/settings_text.h
  ${noctivo_src}/Unit1.cpp ${noctivo_src}/Unit1.h
  ${noctivo_src}/Unit2.cpp ${noctivo_src}/Unit2.h
  ${noctivo_src}/dialog_frame.cpp ${noctivo_src}/dialog_frame.h
  ${noctivo_src}/unit_about.cpp ${noctivo_src}/unit_about.h
  ${noctivo_src}/instance_channel.cpp ${noctivo_src}/instance_channel.h
  ${noctivo_src}/instance_registry.cpp ${noctivo_src}/instance_registry.h
  ${noctivo_src}/unique_utils.cpp ${noctivo_src}/unique_utils.h
  ${noctivo_src}/write_all.cpp ${noctivo_src}/write_all.h
  ${noctivo_src}/remote_commands.cpp ${noctivo_src}/remote_commands.h
  ${noctivo_src}/timer.cpp ${noctivo_src}/timer.h
  ${noctivo_src}/tray_host_watcher.cpp ${noctivo_src}/tray_host_watcher.h
  ${noctivo_src}/tray_notice.cpp ${noctivo_src}/tray_notice.h
  ${noctivo_src}/platform/platform.cpp ${noctivo_src}/platform/platform.h
  ${noctivo_src}/platform/alert_sound.cpp ${noctivo_src}/platform/alert_sound.h
  ${noctivo_src}/platform/platform_choice.cpp ${noctivo_src}/platform/platform_choice.h
  ${noctivo_src}/platform/x11/x11_platform.cpp ${noctivo_src}/platform/x11/x11_platform.h
  ${noctivo_src}/platform/x11/x11_claim.cpp
  ${noctivo_src}/platform/x11/x11_stand_in.cpp
  ${noctivo_src}/platform/x11/x11_i3.cpp
  ${noctivo_src}/platform/x11/x11_veil_pixels.cpp
  ${noctivo_src}/platform/x11/x11_work_area.cpp
  ${noctivo_src}/platform/x11/x11_probe.cpp ${noctivo_src}/platform/x11/x11_probe.h
  ${noctivo_src}/platform/x11/x11_own_windows.cpp ${noctivo_src}/platform/x11/x11_own_windows.h
  ${noctivo_src}/platform/xwayland/xwayland_platform.cpp ${noctivo_src}/platform/xwayland/xwayland_platform.h
  ${noctivo_src}/platform/wayland/wayland_platform.cpp ${noctivo_src}/platform/wayland/wayland_platform.h
  ${noctivo_src}/platform/wayland/wayland_buffers.cpp
  ${noctivo_src}/platform/wayland/wayland_probe.cpp ${noctivo_src}/platform/wayland/wayland_probe.h
  ${noctivo_src}/platform/wayland/own_windows.cpp ${noctivo_src}/platform/wayland/own_windows.h
  ${wayland_protocol_sources}
)
