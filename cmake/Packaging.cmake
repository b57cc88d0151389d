# Manual pages and the Debian package (scripts/package builds it with CPack).
#
# Manual pages are built only with OSTREL_MANPAGES=ON: making them runs the built programs and
# needs help2man, which day-to-day builds do without. Each page is gzipped at build time and
# installed under share/man/man1.

option(OSTREL_MANPAGES "Build and install the manual pages (needs help2man)" OFF)

include(GNUInstallDirs)

set(OSTREL_MAN_DIR ${PROJECT_BINARY_DIR}/man)

# ostrel_add_help_manpage(<target> <summary> [INCLUDE <file.h2m>] [HELP_OPTION <option>])
# Makes <target>.1.gz from the program's own --help text (help2man) and installs it; INCLUDE adds
# sections written by hand (help2man's include format); HELP_OPTION asks for the text with
# another option than --help. The program runs on the build machine,
# so its --help must need no display, network or password.
function(ostrel_add_help_manpage target summary)
    cmake_parse_arguments(PARSE_ARGV 2 arg "" "INCLUDE;HELP_OPTION" "")
    if(NOT OSTREL_MANPAGES)
        return()
    endif()
    set(page ${OSTREL_MAN_DIR}/${target}.1)
    set(include)
    if(arg_INCLUDE)
        get_filename_component(arg_INCLUDE ${arg_INCLUDE} ABSOLUTE)
        set(include --include=${arg_INCLUDE})
    endif()
    if(arg_HELP_OPTION)
        list(APPEND include --help-option=${arg_HELP_OPTION})
    endif()
    add_custom_command(OUTPUT ${page}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${OSTREL_MAN_DIR}
        # The version is ours to give: help2man would otherwise run --version.
        COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8
            ${OSTREL_HELP2MAN} --no-info --section=1 --name=${summary}
            --version-string=${PROJECT_VERSION} --source=OstrelRemote
            --manual=OstrelRemote ${include} --output=${page} $<TARGET_FILE:${target}>
        # help2man knows no exit status heading: the help's last unknown heading becomes
        # the section of that name.
        COMMAND sed -i -e "s/^\\.SS \"Exit status:\"$/.SH \"EXIT STATUS\"/" ${page}
        COMMAND ${OSTREL_GZIP} -9nf ${page}
        DEPENDS ${target} ${arg_INCLUDE}
        COMMENT "Manual page ${target}.1 from ${target} --help"
        VERBATIM)
    add_custom_target(${target}-manpage ALL DEPENDS ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

# ostrel_add_manpage(<file.N>)
# A page written by hand, gzipped and installed as it is, in the section its name ends in.
function(ostrel_add_manpage source)
    if(NOT OSTREL_MANPAGES)
        return()
    endif()
    get_filename_component(name ${source} NAME)
    string(REGEX REPLACE ".*\\.([1-8])$" "\\1" section ${name})
    if(section STREQUAL name)
        message(FATAL_ERROR "${name}: a manual page's name ends in its section, 1 to 8")
    endif()
    get_filename_component(source ${source} ABSOLUTE)
    set(page ${OSTREL_MAN_DIR}/${name})
    add_custom_command(OUTPUT ${page}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${OSTREL_MAN_DIR}
        COMMAND ${CMAKE_COMMAND} -E copy ${source} ${page}
        COMMAND ${OSTREL_GZIP} -9nf ${page}
        DEPENDS ${source}
        COMMENT "Manual page ${name}"
        VERBATIM)
    string(MAKE_C_IDENTIFIER ${name} id)
    add_custom_target(manpage-${id} ALL DEPENDS ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endfunction()

if(OSTREL_MANPAGES)
    find_program(OSTREL_HELP2MAN help2man)
    find_program(OSTREL_GZIP gzip)
    if(NOT OSTREL_HELP2MAN OR NOT OSTREL_GZIP)
        message(FATAL_ERROR "OSTREL_MANPAGES needs help2man and gzip (scripts/deps package)")
    endif()
endif()

# One line per program; a new command-line program adds its own here.
ostrel_add_manpage(${PROJECT_SOURCE_DIR}/resources/man/OstrelRemote.1)
ostrel_add_help_manpage(ostrel "drive an Ostrel lock-in amplifier from a script"
    HELP_OPTION --help-all INCLUDE ${PROJECT_SOURCE_DIR}/resources/man/ostrel.h2m)
ostrel_add_help_manpage(ostrel-sim "simulated lock-in amplifier web interface for OstrelRemote"
    INCLUDE ${PROJECT_SOURCE_DIR}/resources/man/ostrel-sim.h2m)
# ostreld's pages say more than its --help could: the users, the logins, systemd, the file.
ostrel_add_manpage(${PROJECT_SOURCE_DIR}/resources/man/ostreld.8)
ostrel_add_manpage(${PROJECT_SOURCE_DIR}/resources/man/ostreld.conf.5)

# The bash completions, where bash-completion finds them.
install(FILES ${PROJECT_SOURCE_DIR}/resources/completion/ostrel
    ${PROJECT_SOURCE_DIR}/resources/completion/ostreld
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# ostreld's service and its system user, under /usr/lib as systemd looks there on Debian 12
# too (its /lib is /usr/lib), so the package stays within /usr. The service is not enabled:
# it must not start before its configuration is written.
install(FILES ${PROJECT_SOURCE_DIR}/resources/systemd/ostreld.service
    DESTINATION lib/systemd/system)
install(FILES ${PROJECT_SOURCE_DIR}/resources/systemd/ostreld.sysusers
    DESTINATION lib/sysusers.d RENAME ostreld.conf)
# An example, not a conffile /etc/ostrel/ostreld.conf: no instrument address or password a
# package could give is the lab's, so the file is theirs to write, and ostreld without one
# refuses to start rather than serve a made-up instrument.
install(FILES ${PROJECT_SOURCE_DIR}/resources/ostreld.conf
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ostrelremote/examples)

# The package's copyright file, which names the licence of the chart library ostreld embeds.
install(FILES ${PROJECT_SOURCE_DIR}/resources/debian/copyright
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ostrelremote)

# The simulator's fault modes and targets, which its --help points to.
install(FILES ${PROJECT_SOURCE_DIR}/sim/README.md
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ostrelremote
    RENAME ostrel-sim.md)

# qt_standard_project_setup() gives every program the install search path $ORIGIN:$ORIGIN/../lib,
# meant for self-contained trees. Installed in /usr/bin the system's own library paths are the
# right ones (Debian's packages carry no search path), so the programs and the Python module
# get none. This runs last,
# over every folder, so a program added later is covered too.
function(ostrel_clear_install_rpath dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "EXECUTABLE" OR type STREQUAL "MODULE_LIBRARY")
            set_property(TARGET ${target} PROPERTY INSTALL_RPATH "")
        endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(subdir IN LISTS subdirs)
        ostrel_clear_install_rpath(${subdir})
    endforeach()
endfunction()
ostrel_clear_install_rpath(${PROJECT_SOURCE_DIR})

# The package: everything the install rules put in place, under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ostrelremote)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "OstrelRemote developers <ostrelremote@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "remote front panel for a lock-in amplifier")
# Wrapped by hand: CPack keeps each line as it is; an empty line starts a new paragraph.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "OstrelRemote shows a drawn copy of a lock-in amplifier's front panel and\n"
    "works it over the instrument's built-in web server: it mirrors the display,\n"
    "shows the four channel readouts, sends key presses, saves the display\n"
    "picture, downloads the spectra and oscilloscope data files, logs live\n"
    "readings and measures how fast pictures arrive.\n"
    "\n"
    "The package also holds ostrel, the same for scripts (screenshots, channel\n"
    "readouts, keys, data files, logging and a speed test without a window), the\n"
    "Python module ostrel (import ostrel) for experiment scripts, and ostrel-sim,\n"
    "a simulated instrument for trying them without the hardware.\n"
    "\n"
    "ostreld, with its systemd service (not enabled), serves one or more\n"
    "instruments to any number of these clients at once: it alone talks to each\n"
    "instrument, shares one picture and one reading among all who ask, and logs\n"
    "them in with users and roles of its own.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries come from dpkg-shlibdeps, but for libsecret, which is opened on the keyring's
# first use and so is not seen there, and FFmpeg's, opened at the first recording (by the
# sonames of the headers built against); the readout's fixed-pitch font is no library.
# The Python module is built for one Python version (its file name says which) and links no
# libpython, so dpkg-shlibdeps cannot name it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core, libsecret-1-0")
pkg_get_variable(libav_includedir libavformat includedir)
foreach(library avformat avcodec avutil)
    string(TOUPPER ${library} upper)
    set(header ${libav_includedir}/lib${library}/version_major.h)
    if(NOT EXISTS ${header})
        set(header ${libav_includedir}/lib${library}/version.h)
    endif()
    file(STRINGS ${header} major_line REGEX "#define LIB${upper}_VERSION_MAJOR ")
    string(REGEX MATCH "[0-9]+" major "${major_line}")
    if(NOT major)
        message(FATAL_ERROR "no version of lib${library} in ${header}")
    endif()
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", lib${library}${major}")
endforeach()
if(TARGET ostrel_python)
    math(EXPR python_next_minor "${Python3_VERSION_MINOR} + 1")
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS
        ", python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}~)"
        ", python3 (<< ${Python3_VERSION_MAJOR}.${python_next_minor}~)")
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The one maintainer script: it makes ostreld's system user, and enables or starts nothing.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/resources/debian/postinst)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
