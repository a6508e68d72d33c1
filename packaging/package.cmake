# The Debian package, built by `make deb` with CPack: the program, the
# manual page compressed as Debian keeps manual pages, the copyright file
# and the changelog. `make install` is left as it was: its page stays
# uncompressed, so the package's own files are a component of their own
# that only the package installs.
set(QUORVELLE_PACKAGING ${CMAKE_CURRENT_LIST_DIR})

# The changelog's newest entry names the version the package carries.
file(STRINGS ${QUORVELLE_PACKAGING}/changelog QUORVELLE_CHANGELOG_HEAD LIMIT_COUNT 1)
if(NOT QUORVELLE_CHANGELOG_HEAD MATCHES "^quorvelle \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog does not start with version ${PROJECT_VERSION}: ${QUORVELLE_CHANGELOG_HEAD}")
endif()

# gzip -9n: no name or time stamp inside, so the same page gives the same bytes.
function(quorvelle_gzip target source output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" sh ${source} ${output}
    DEPENDS ${source}
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${output})
endfunction()

set(QUORVELLE_DEB_MANUAL ${CMAKE_BINARY_DIR}/package/quorvelle.1.gz)
set(QUORVELLE_DEB_CHANGELOG ${CMAKE_BINARY_DIR}/package/changelog.gz)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
quorvelle_gzip(package_manual ${QUORVELLE_MANUAL} ${QUORVELLE_DEB_MANUAL})
add_dependencies(package_manual manual)
quorvelle_gzip(package_changelog ${QUORVELLE_PACKAGING}/changelog ${QUORVELLE_DEB_CHANGELOG})

# The compiler's name and version in .comment, which the strip of the
# program's install keeps, is of no use in a package: Debian's own strip
# takes it out. This component installs after the program's.
install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quorvelle\" COMMAND_ERROR_IS_FATAL ANY)"
  COMPONENT debian EXCLUDE_FROM_ALL)

set(QUORVELLE_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/quorvelle)
install(FILES ${QUORVELLE_DEB_MANUAL} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${QUORVELLE_PACKAGING}/copyright ${QUORVELLE_DEB_CHANGELOG} DESTINATION ${QUORVELLE_DOC_DIR}
  COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvelle)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quorvelle developers <maintainers@users.noreply.c-seed-a14c3c8c.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "menu-driven set-up utility for Epson LQ (ESC/P) printers")
# CPack puts the summary first and indents each line of the rest; an empty
# line becomes the paragraph break " .".
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A full-screen, keyboard-driven terminal program: pick a setting from its
pop-up menus (line spacing, print style and pitch, colour, typeface,
enhancements, paper handling, IBM Proprinter codes) and it sends the
matching control bytes to the printer, once the printer reports ready.

The printer may be a USB or parallel-port printer, a raw network print
server, a CUPS queue or a file.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Depends from the libraries the program is linked with; the sound card's
# and the print scheduler's libraries are loaded only when a run needs
# them, so the program works without them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libasound2t64 | libasound2, libcups2t64 | libcups2")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified debian)
include(CPack)
