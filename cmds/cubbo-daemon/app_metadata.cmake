# The daemon's application metadata: the one place where it is defined. The program's own
# identity (app_metadata.cpp), the Windows version record and manifest, the desktop entry and
# the installed file names are all generated from these values.
set(CUBBO_DAEMON_ID "com.orvak.ferrovale.cubbo.daemon")
set(CUBBO_DAEMON_NAME "Ferrovale Cubbo Daemon")
set(CUBBO_DAEMON_VERSION "0.1.0")
set(CUBBO_DAEMON_BUILD 1)
# 200 x 200, 8-bit RGBA, rendered from resources/icon.svg by resources/render_icon.
set(CUBBO_DAEMON_ICON_PNG "${CMAKE_CURRENT_LIST_DIR}/resources/Icon.png")
set(CUBBO_DAEMON_ICON_SVG "${CMAKE_CURRENT_LIST_DIR}/resources/icon.svg")

# Derived forms: "0.1.0.1" and "0,1,0,1" (Version plus Build as the fourth number).
set(CUBBO_DAEMON_FULL_VERSION "${CUBBO_DAEMON_VERSION}.${CUBBO_DAEMON_BUILD}")
string(REPLACE "." "," CUBBO_DAEMON_FULL_VERSION_COMMAS "${CUBBO_DAEMON_FULL_VERSION}")
