# What `cmake --install` puts where, the files it needs that the build writes, and the Debian package.
include(GNUInstallDirs)

set(generated ${PROJECT_BINARY_DIR}/generated)

# The manual page and the completion scripts are written from the command tree at build time,
# so they always describe the executable they are installed with.
add_custom_command(
  OUTPUT ${generated}/orvane-digikey.1 ${generated}/orvane-digikey.1.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${generated}
  COMMAND orvane-manpage ${generated}/orvane-digikey.1
  COMMAND gzip -9 -n -k -f ${generated}/orvane-digikey.1
  DEPENDS orvane-manpage
  VERBATIM)
set(completion_files bash:orvane-digikey zsh:_orvane-digikey fish:orvane-digikey.fish)
set(completion_outputs "")
foreach(entry IN LISTS completion_files)
  string(REPLACE ":" ";" pair ${entry})
  list(GET pair 0 shell)
  list(GET pair 1 file)
  set(out ${generated}/completions/${shell}/${file})
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${generated}/completions/${shell}
    COMMAND ${CMAKE_COMMAND} -DBIN=$<TARGET_FILE:orvane-digikey> -DSHELL_NAME=${shell} -DOUT=${out}
            -P ${PROJECT_SOURCE_DIR}/cmake/completion_file.cmake
    DEPENDS orvane-digikey ${PROJECT_SOURCE_DIR}/cmake/completion_file.cmake
    VERBATIM)
  list(APPEND completion_outputs ${out})
endforeach()
add_custom_target(orvane_generated ALL DEPENDS ${generated}/orvane-digikey.1.gz ${completion_outputs})

install(TARGETS orvane-digikey RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${generated}/orvane-digikey.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Where each shell looks for completions that a package provides.
install(FILES ${generated}/completions/bash/orvane-digikey
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
install(FILES ${generated}/completions/zsh/_orvane-digikey DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions)
install(FILES ${generated}/completions/fish/orvane-digikey.fish
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d)

# A unit's ExecStart names the executable where this install puts it. The prefix is only known
# when installing (`cmake --install --prefix`, or CPack's), so the unit is written then.
file(GLOB unit_templates CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/contrib/systemd/*.service.in)
foreach(template IN LISTS unit_templates)
  get_filename_component(unit ${template} NAME_WLE)
  install(CODE "
    set(ORVANE_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    configure_file(\"${template}\" \"${generated}/systemd/${unit}\" @ONLY)")
  install(FILES ${generated}/systemd/${unit} DESTINATION lib/systemd/system)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/contrib/systemd/env.example DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/orvane-digikey)

set(ORVANE_PACKAGE_CONTACT "orvane-digikey maintainers <maintainers@orvane.invalid>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvane-digikey)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${ORVANE_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "DigiKey catalogue search: CLI, backend HTTP service and search page")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "orvane-digikey searches DigiKey's catalogue through its product API (v4) and\n\
hands every answer on in one normalised JSON shape: one-shot commands for\n\
shells and scripts, a backend service that holds the credentials and caches\n\
answers (orvane-digikey.service), and a local search page.")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The executable opens libmicrohttpd on first use rather than linking it, so dpkg-shlibdeps
# cannot see it: its package is named here, found from the library the build was made with.
get_filename_component(mhd_real_file ${ORVANE_MHD_FILE} REALPATH)
execute_process(COMMAND dpkg -S ${mhd_real_file} OUTPUT_VARIABLE mhd_owner RESULT_VARIABLE mhd_owner_status
                ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
if(mhd_owner_status EQUAL 0 AND mhd_owner MATCHES "^([^:]+)")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1} (>= ${MHD_VERSION})")
else()
  message(WARNING "no Debian package owns ${mhd_real_file}; the package will not depend on libmicrohttpd")
endif()
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/contrib/debian/postinst
                                       ${PROJECT_SOURCE_DIR}/contrib/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
